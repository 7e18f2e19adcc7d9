#pragma once

// The rows of an Optima result as the ODBC layer keeps them on the client, with a position in
// them. A statement fills one as it fetches and then reads it; nothing here talks to a driver.
//
// A result of a few hundred thousand rows must not cost a worker hundreds of megabytes, so the
// rows are kept packed (a tag and the bare value of each field, in blocks of a megabyte) and
// only the row the position stands on is unpacked. A reference that field() returns is
// therefore good only until the position moves to another row (next, first, last, a locate
// that finds one) or the result is cleared or filled again: take a copy of a value that must
// outlive that. Past memoryLimit() bytes a result's further blocks live in an unnamed temporary
// file (in TMPDIR, else /tmp) whose pages the system may drop once written, so a result of
// millions of rows costs the worker a pointer for every 32 of its rows and the block it stands
// on; where no such file can be had, they stay in memory.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Text.h"
#include "platform/base/Value.h"
#include "platform/base/Varint.h"

namespace zem::odbc {

class Result {
public:
    Result() = default;
    ~Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // Takes the rows, the columns and the temporary file; `other` is left empty.
    Result& operator=(Result&& other) noexcept;

    // The columns, named as the server reported them. Clearing the rows keeps them.
    void setColumns(std::vector<std::string> names);
    size_t fieldCount() const { return names_.size(); }
    const std::string& fieldName(size_t i) const { return names_.at(i); }
    // The column of that name without regard to case; fieldCount() when there is none. The
    // stages read every field of every row by name: compared in place, without a copy.
    size_t column(std::string_view name) const {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (sameUpperName(keys_[i], name)) return i;
        return keys_.size();
    }
    bool hasField(std::string_view name) const { return column(name) < keys_.size(); }

    // A row is added field by field in column order, then ended. Nothing of a value changes on
    // the way: a float comes back with every bit it had, a text with every byte.
    void addNull() { packing_ += static_cast<char>(kNullTag); }
    void addInt(int64_t x) { packInt(kIntTag, x); }
    // A float that is a whole number a double holds exactly goes as that number (most
    // quantities, prices and identifiers an ERP keeps in decimal columns), so a stock row of two
    // identifiers and three quantities takes about 13 bytes of numbers instead of 45; anything
    // else (a fraction, -0.0, a value beyond 2^53, infinities, NaN) keeps its 8 bytes.
    void addFloat(double x) {
        constexpr double kExact = 9007199254740992.0; // 2^53
        if (x > -kExact && x < kExact && x == std::trunc(x) && !(x == 0 && std::signbit(x)))
            packInt(kWholeFloatTag, static_cast<int64_t>(x));
        else
            packFixed(kFloatTag, x);
    }
    // A date-time as the program keeps it (days since 1899-12-30 and the fraction of a day).
    void addStamp(double x) { packFixed(kStampTag, x); }
    void addText(std::string_view s) { packData(kTextTag, s); }
    void addBytes(std::string_view s) { packData(kBytesTag, s); }
    void endRow() {
        storeRow(packing_);
        packing_.clear();
    }

    // Gives the rows back and stands nowhere (eof and bof). One ordinary block stays for the
    // next page of the same query.
    void clear();

    size_t size() const { return rowStarts_.size(); }
    bool empty() const { return rowStarts_.empty(); }
    // Navigation as in the original data sets: next() past the last row sets eof and stays on
    // that row; last() stands on the last row and sets eof; first() stands on the first row.
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    void first();
    void next();
    void last();
    // Stands on the first row whose field in that column equals the value (numbers compared as
    // numbers, texts exactly, NULL only with NULL); false, and the position unchanged, when
    // there is none. The value may be a field of this result.
    bool locate(size_t column, const Value& v);
    // A field of the row stood on; NULL where there is no row.
    const Value& field(size_t index) const {
        if (index >= keys_.size()) fieldOutOfRange();
        return current_ < rowStarts_.size() ? row_[index] : kNull;
    }

    // Where the blocks are: all of them, and those mapped from the temporary file.
    size_t blockCount() const { return blocks_.size(); }
    size_t spilledBlockCount() const { return spilledBlocks_; }

    // How many bytes of each result stay in the worker's memory before the rest goes to a
    // temporary file; for all results filled from then on. ZEM_RESULT_MEMORY_MIB sets it at
    // the start (default 16).
    static size_t memoryLimit();
    static void setMemoryLimit(size_t bytes);

private:
    // A field as it is kept: a tag, then an integer in as few bytes as it needs (zigzag, 7 bits
    // a byte, lowest first), the 8 bytes of a float or a stamp, or the length (7 bits a byte)
    // and the bytes of a text or binary value.
    enum Tag : unsigned char {
        kNullTag,
        kIntTag,
        kFloatTag,
        kStampTag,
        kTextTag,
        kBytesTag,
        kWholeFloatTag
    };
    void packInt(Tag tag, int64_t x) {
        packing_ += static_cast<char>(tag);
        varint::write(packing_, varint::zigzag(x));
    }
    void packFixed(Tag tag, double x) {
        packing_ += static_cast<char>(tag);
        packing_.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    void packData(Tag tag, std::string_view data) {
        packing_ += static_cast<char>(tag);
        varint::write(packing_, data.size());
        packing_.append(data);
    }
    // The field that p points at; p moves past it.
    static Value unpackField(const char*& p);
    // The same without building the value.
    static void skipField(const char*& p);
    [[noreturn]] static void fieldOutOfRange();
    static const Value kNull;

    void storeRow(std::string_view packed);
    void standOn(size_t row);
    const char* rowAt(size_t row);

    std::vector<std::string> names_;
    std::vector<std::string> keys_; // upper case
    std::string packing_;           // the row being added
    // The rows, packed one after another in blocks mapped from the system, so that clearing
    // gives their memory back at once; a row never spans two blocks, and one larger than a
    // block gets a block of its own.
    struct Unmap {
        size_t size = 0;
        bool spilled = false; // mapped from the temporary file
        void operator()(char* p) const noexcept;
    };
    using Block = std::unique_ptr<char, Unmap>;
    std::vector<Block> blocks_;
    size_t blockUsed_ = 0; // bytes taken in the last block
    // The rows of the temporary file's blocks are reached through the same pointers as any
    // other; what the walk leaves behind is dropped from memory block by block, which needs the
    // first row of each block and the spilled block last reached.
    class SpillFile {
    public:
        SpillFile() = default;
        SpillFile& operator=(SpillFile&& o) noexcept;
        ~SpillFile();
        int fd = -1;
        size_t size = 0;      // bytes handed out to blocks
        bool refused = false; // no file, or no room in it: the rest stays in memory
    };
    SpillFile spill_;
    size_t inMemory_ = 0; // bytes of blocks in memory
    size_t spilledBlocks_ = 0;
    std::vector<size_t> blockFirstRow_;
    size_t reached_ = SIZE_MAX; // the spilled block whose pages the walk may hold
    Block newBlock(size_t size);
    Block spilledBlock(size_t size);
    void dropPages(size_t block);
    // Where rows begin. Rows lie one after another and a row never spans two blocks, so the
    // start of every kStep-th row is enough: a row between is reached by skipping the rows
    // before it, and a walk from row to row goes on from the row it reached last. A pointer a
    // row would cost a result of millions of rows more memory than its packed rows kept in it.
    class RowStarts {
    public:
        static constexpr size_t kStep = 32;
        void push_back(const char* row) {
            if (size_ % kStep == 0) samples_.push_back(row);
            ++size_;
        }
        // The start of the sampled row at or before row i.
        const char* sample(size_t i) const { return samples_[i / kStep]; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void clear() {
            samples_.clear();
            samples_.shrink_to_fit();
            size_ = 0;
        }

    private:
        std::vector<const char*> samples_;
        size_t size_ = 0;
    };
    RowStarts rowStarts_;
    // The row rowAt reached last, with its block and start.
    struct Reached {
        size_t row = SIZE_MAX;
        size_t block = 0;
        const char* start = nullptr;
    };
    Reached at_;
    std::vector<Value> row_;     // the row stood on, unpacked
    size_t unpacked_ = SIZE_MAX; // which row that is; SIZE_MAX for none
    size_t current_ = 0;
    bool eof_ = true;
    bool bof_ = true;
};

} // namespace zem::odbc
