#pragma once

// Calls of one stored procedure sent to the server together. Through a network every call is a
// round trip; a batch is one: an EXECUTE BLOCK whose inputs are the calls' inputs, which runs
// the calls in order and returns all their outputs in one row. The block is one statement, so
// a call that raises undoes the calls before it in the same batch: the caller repeats the batch
// one call at a time to meet the failure where it was.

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

    // How many calls one statement may carry: `wanted`, cut to what the limits of a statement's
    // text and messages allow; at least 1.
    size_t capacity();
    // The procedure's outputs, in declared order: the columns of each call's answer.
    const std::vector<std::string>& outputNames();

    // Runs the calls, each a full list of input values in declared order, in as few
    // statements as the capacity allows; gives each call's outputs. A failure raises with the
    // statement that failed undone; the batches before it stay done.
    std::vector<std::vector<Value>> execute(const std::vector<std::vector<Value>>& calls);

    // The text of the block for `n` calls (for tests and the trace).
    std::string blockText(size_t n);

private:
    void describe();
    void runBlock(const std::vector<std::vector<Value>>& calls, size_t from, size_t n,
                  std::vector<std::vector<Value>>& answers);

    StoredProc& sp_;
    size_t wanted_;
    size_t capacity_ = 0;
    bool described_ = false;
    std::vector<std::string> inputDecl_;  // the declared type of each input
    std::vector<std::string> outputDecl_; // of each output
    std::vector<std::string> outputNames_;
    size_t inputBytes_ = 0;  // an upper bound of one call's share of the input message
    size_t outputBytes_ = 0; // of the output message
    // The block for `capacity()` calls, prepared once; a smaller batch leaves the rest out.
    std::unique_ptr<Statement> statement_;
};

} // namespace zem::fb
