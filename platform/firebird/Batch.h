#pragma once

// Calls of one stored procedure sent to the server together. Through a network every call is a
// round trip; a batch is one: an EXECUTE BLOCK whose inputs are the calls' inputs, which runs
// the calls in order and returns all their outputs in one row. The block is one statement, so
// a call that raises undoes the calls before it in the same batch: the caller repeats the batch
// one call at a time to meet the failure where it was.
//
// Firebird 3 keeps a statement's text and each of its messages under 64 KB, and the input
// message holds every input at its declared size. Most text inputs of an import procedure are
// declared far longer than what they carry, so the block declares each as long as the longest
// value sent so far needs (in steps, up to the procedure's own length): more calls fit in one
// statement, and a value longer than the procedure takes still fails as a direct call fails.
// Many inputs keep one value through a pass (the system, the branch, the source version, the
// run's time, flags): such an input is declared once for all the block's calls until a block
// meets two values in it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/firebird/Firebird.h"

namespace zem::fb {

class ProcBatch {
public:
    // `wanted`: the most calls a batch should carry.
    ProcBatch(StoredProc& sp, size_t wanted);
    ~ProcBatch();
    ProcBatch(const ProcBatch&) = delete;
    ProcBatch& operator=(const ProcBatch&) = delete;

    // How many calls the next statement may carry: `wanted`, cut to what the limits of a
    // statement's text and messages allow with the text inputs declared as long as the calls so
    // far needed them; at least 1. It only falls as longer texts come.
    size_t capacity();
    // The procedure's outputs, in declared order: the columns of each call's answer.
    const std::vector<std::string>& outputNames();

    // How many of the calls from `from` on the next statement carries (at least one): as many as
    // fit with their texts, up to the capacity. Lengthens the declarations where a call needs it.
    size_t nextBlock(const std::vector<std::vector<Value>>& calls, size_t from);
    // Runs `n` calls from `from` (n from nextBlock) in one statement; gives each call's outputs.
    // A failure raises with the whole statement undone.
    std::vector<std::vector<Value>> executeBlock(const std::vector<std::vector<Value>>& calls,
                                                 size_t from, size_t n);
    // Runs the calls, each a full list of input values in declared order, in as few
    // statements as they fit; gives each call's outputs. A failure raises with the statement
    // that failed undone; the statements before it stay done.
    std::vector<std::vector<Value>> execute(const std::vector<std::vector<Value>>& calls);

    // The text of the block for `n` calls with the declarations as they stand (for tests and
    // the trace).
    std::string blockText(size_t n);

private:
    void describe();
    // The statement's shape: how long each varying text input is declared, at first short,
    // lengthened in steps as calls need it, never beyond the procedure's own length (0 for the
    // other inputs; -1 while every call left the input null, and the block passes NULL instead
    // of declaring it); and which inputs are declared once for all the block's calls, which
    // holds while every block so far gave the input one value in all its calls (the system, the
    // branch, the source version, the run's time and many flags do).
    struct Shape {
        std::vector<int> lengths;
        std::vector<char> shared;
        bool operator==(const Shape&) const = default;
    };
    struct Counts {
        size_t shared = 0, perCall = 0; // declared inputs
    };
    // The capacity with the statement in `shape`.
    size_t capacityFor(const Shape& shape);
    std::string declaration(size_t j, const Shape& shape) const;
    Counts counts(const Shape& shape) const;
    // The statement's inputs for `n` calls, the count of calls included.
    size_t markers(size_t n) const;
    // How many characters input `j` must be declared to take `v`.
    int needed(size_t j, const Value& v) const;

    struct Input {
        std::string type;        // its declaration, unless it is a varying text
        int chars = 0;           // a varying text's declared length in characters, else 0
        std::string charset;     // a varying text's character set, empty for the database's own
        int bytesPerChar = 1;    //
        size_t fixedBytes = 0;   // its share of the message, unless it is a varying text
        bool inlineBlob = false; // a blob whose bytes the client sends in the message when they fit
    };
    // What a call adds to the message the client sends, with its blobs inside: the inputs
    // passed once (`shared`), else those passed for each call.
    size_t clientBytes(const std::vector<Value>& call, const Shape& shape, bool shared) const;
    // What a skipped call's slots take.
    size_t nullBytes(const Shape& shape) const;

    StoredProc& sp_;
    size_t wanted_;
    bool described_ = false;
    std::vector<Input> inputs_;
    std::vector<std::string> outputDecl_; // of each output
    std::vector<std::string> outputNames_;
    size_t outputBytes_ = 0; // an upper bound of one call's share of the output message
    Shape shape_;
    size_t capacity_ = 0; // for shape_
    // The block for `capacity_` calls in shape_, prepared once; a smaller batch leaves the
    // rest out.
    std::unique_ptr<Statement> statement_;
};

} // namespace zem::fb
