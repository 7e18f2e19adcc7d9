#include "platform/odbc/Result.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/base/Text.h"
#include "platform/odbc/Odbc.h"

namespace zem::odbc {

namespace {

// Large enough that a result of many rows takes few blocks, small enough that the one block a
// statement keeps between its pages costs little.
constexpr size_t kBlockSize = 1024 * 1024;

// A medium company's largest result (some 200 000 stock rows) stays whole in memory; only what a
// larger company adds goes to the temporary file. ZEM_RESULT_MEMORY_MIB sets another amount (0:
// every block goes to the file).
size_t memoryLimitFromEnvironment() {
    size_t mib = 16;
    if (const char* env = std::getenv("ZEM_RESULT_MEMORY_MIB"); env && *env) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(env, &end, 10);
        if (*end == '\0' && errno == 0 && n <= (SIZE_MAX / kBlockSize)) mib = n;
    }
    return mib * kBlockSize;
}

std::atomic<size_t> memoryLimitBytes{memoryLimitFromEnvironment()};

size_t pageRounded(size_t n) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// An unnamed file only this process can reach: O_TMPFILE where the file system has it, else a
// private name removed at once. -1 with the reason in `why` when neither can be had.
int openTemporary(std::string& why) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/zemoptima-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = fmt::format("{}: {}", dir, std::strerror(errno));
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

// Said once a process: a worker that cannot spill still runs, only with more memory.
void noteNoSpill(const std::string& why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        fmt::print(stderr,
                   "zemoptima: no temporary file for large Optima results ({}); they stay in "
                   "memory\n",
                   why);
}

size_t unpackLength(const char*& p) {
    static_assert(sizeof(size_t) == sizeof(uint64_t));
    return varint::read(p);
}

int64_t unpackInt(const char*& p) {
    return varint::unzigzag(varint::read(p));
}

template <class T> T unpackFixed(const char*& p) {
    T x;
    std::memcpy(&x, p, sizeof x);
    p += sizeof x;
    return x;
}

} // namespace

const Value Result::kNull;

void Result::fieldOutOfRange() {
    throw Error("Field index out of range", "", 0);
}

Value Result::unpackField(const char*& p) {
    auto tag = static_cast<unsigned char>(*p++);
    switch (tag) {
    case kIntTag:
        return Value(unpackInt(p));
    case kWholeFloatTag:
        return Value(static_cast<double>(unpackInt(p)));
    case kFloatTag:
        return Value(unpackFixed<double>(p));
    case kStampTag:
        return Value::dateTime(unpackFixed<double>(p));
    case kTextTag:
    case kBytesTag: {
        size_t n = unpackLength(p);
        std::string data(p, n);
        p += n;
        return tag == kTextTag ? Value(std::move(data)) : Value::bytes(std::move(data));
    }
    default:
        return Value();
    }
}

void Result::skipField(const char*& p) {
    switch (static_cast<unsigned char>(*p++)) {
    case kIntTag:
    case kWholeFloatTag:
        unpackLength(p);
        break;
    case kFloatTag:
    case kStampTag:
        p += 8;
        break;
    case kTextTag:
    case kBytesTag: {
        size_t n = unpackLength(p);
        p += n;
        break;
    }
    default:
        break;
    }
}

void Result::setColumns(std::vector<std::string> names) {
    keys_.clear();
    for (const auto& n : names) keys_.push_back(upperAscii(n));
    names_ = std::move(names);
}

void Result::Unmap::operator()(char* p) const noexcept {
    ::munmap(p, size);
}

Result::SpillFile& Result::SpillFile::operator=(SpillFile&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
        size = std::exchange(o.size, 0);
        refused = std::exchange(o.refused, false);
    }
    return *this;
}

// The file goes with its last mapping; closing it early only ends the means of adding blocks.
Result::SpillFile::~SpillFile() {
    if (fd >= 0) ::close(fd);
}

size_t Result::memoryLimit() {
    return memoryLimitBytes.load();
}

void Result::setMemoryLimit(size_t bytes) {
    memoryLimitBytes.store(bytes);
}

Result::Block Result::newBlock(size_t size) {
    if (inMemory_ >= memoryLimitBytes.load()) {
        if (Block b = spilledBlock(size)) {
            ++spilledBlocks_;
            return b;
        }
    }
    // Mapped, not allocated: pages never written cost nothing, and unmapping returns the rest
    // to the system however the heap around it looks.
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    inMemory_ += size;
    return Block(static_cast<char*>(m), Unmap{size, false});
}

// The file's room is reserved before it is mapped: a page written where the disk has no room
// would kill the worker instead of failing a call.
Result::Block Result::spilledBlock(size_t size) {
    if (spill_.refused) return {};
    auto refuse = [this](const std::string& why) {
        noteNoSpill(why);
        spill_.refused = true;
        return Block();
    };
    if (spill_.fd < 0) {
        std::string why;
        spill_.fd = openTemporary(why);
        if (spill_.fd < 0) return refuse(why);
    }
    const size_t room = pageRounded(size);
    const auto at = static_cast<off_t>(spill_.size);
    if (int err = ::posix_fallocate(spill_.fd, at, static_cast<off_t>(room)); err != 0)
        return refuse(std::strerror(err));
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, spill_.fd, at);
    if (m == MAP_FAILED) return refuse(std::strerror(errno));
    spill_.size += room;
    return Block(static_cast<char*>(m), Unmap{size, true});
}

// The pages are the file's: dropping them from the worker loses nothing, and the next visit
// reads them back.
void Result::dropPages(size_t block) {
    if (block < blocks_.size() && blocks_[block].get_deleter().spilled)
        ::madvise(blocks_[block].get(), blocks_[block].get_deleter().size, MADV_DONTNEED);
}

const char* Result::rowAt(size_t row) {
    if (row != at_.row) {
        // From the row reached last when the row lies after it and before the next sample;
        // else from the row's sample.
        if (at_.row == SIZE_MAX || row < at_.row || row - at_.row > row % RowStarts::kStep) {
            at_.row = row - row % RowStarts::kStep;
            at_.start = rowStarts_.sample(row);
            // A block left empty by the page before stands before the block of row 0.
            auto it = std::upper_bound(blockFirstRow_.begin(), blockFirstRow_.end(), at_.row);
            at_.block = static_cast<size_t>(it - blockFirstRow_.begin()) - 1;
        }
        const size_t cols = keys_.size();
        while (at_.row < row) {
            for (size_t i = 0; i < cols; ++i) skipField(at_.start);
            ++at_.row;
            if (at_.block + 1 < blocks_.size() && blockFirstRow_[at_.block + 1] == at_.row)
                at_.start = blocks_[++at_.block].get();
        }
    }
    if (spilledBlocks_ > 0 && at_.block != reached_) {
        if (reached_ != SIZE_MAX) dropPages(reached_);
        reached_ = blocks_[at_.block].get_deleter().spilled ? at_.block : SIZE_MAX;
    }
    return at_.start;
}

void Result::storeRow(std::string_view packed) {
    if (blocks_.empty() || blocks_.back().get_deleter().size - blockUsed_ < packed.size()) {
        if (!blocks_.empty()) dropPages(blocks_.size() - 1);
        blocks_.push_back(newBlock(std::max(kBlockSize, packed.size())));
        blockFirstRow_.push_back(rowStarts_.size());
        blockUsed_ = 0;
        reached_ = blocks_.back().get_deleter().spilled ? blocks_.size() - 1 : SIZE_MAX;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, packed.data(), packed.size());
    blockUsed_ += packed.size();
    rowStarts_.push_back(at);
}

// The statement is reused for the next page of the same query, so one ordinary block stays for
// it; everything else goes.
void Result::clear() {
    eof_ = true;
    bof_ = true;
    packing_.clear(); // a row a failed fetch left half added
    if (!blocks_.empty() && blocks_.front().get_deleter().size == kBlockSize &&
        !blocks_.front().get_deleter().spilled) {
        blocks_.erase(blocks_.begin() + 1, blocks_.end());
        blockFirstRow_.resize(1);
        inMemory_ = kBlockSize;
    } else {
        blocks_.clear();
        blockFirstRow_.clear();
        inMemory_ = 0;
    }
    spill_ = SpillFile();
    spilledBlocks_ = 0;
    reached_ = SIZE_MAX;
    blockUsed_ = 0;
    rowStarts_.clear();
    at_ = Reached();
    row_.clear();
    unpacked_ = SIZE_MAX;
    current_ = 0;
}

Result& Result::operator=(Result&& o) noexcept {
    if (&o == this) return *this;
    names_ = std::move(o.names_);
    keys_ = std::move(o.keys_);
    blocks_ = std::move(o.blocks_);
    blockUsed_ = o.blockUsed_;
    rowStarts_ = std::move(o.rowStarts_);
    spill_ = std::move(o.spill_);
    inMemory_ = std::exchange(o.inMemory_, 0);
    spilledBlocks_ = std::exchange(o.spilledBlocks_, 0);
    blockFirstRow_ = std::move(o.blockFirstRow_);
    reached_ = std::exchange(o.reached_, SIZE_MAX);
    at_ = std::exchange(o.at_, Reached());
    row_.clear();
    unpacked_ = SIZE_MAX;
    current_ = 0;
    eof_ = true;
    bof_ = true;
    o.names_.clear();
    o.keys_.clear();
    o.blocks_.clear();
    o.blockFirstRow_.clear();
    o.rowStarts_.clear();
    o.clear();
    return *this;
}

// Only the row stood on is unpacked, and only when it is another row than the one unpacked:
// references to its fields stay good while the position does not change.
void Result::standOn(size_t row) {
    current_ = row;
    if (row >= rowStarts_.size() || row == unpacked_) return;
    unpacked_ = SIZE_MAX;
    const char* p = rowAt(row);
    row_.resize(keys_.size());
    for (auto& v : row_) v = unpackField(p);
    unpacked_ = row;
}

void Result::first() {
    standOn(0);
    bof_ = true;
    eof_ = rowStarts_.empty();
}

void Result::next() {
    if (eof_) return;
    bof_ = false;
    if (current_ + 1 < rowStarts_.size())
        standOn(current_ + 1);
    else
        eof_ = true;
}

void Result::last() {
    standOn(rowStarts_.empty() ? 0 : rowStarts_.size() - 1);
    bof_ = rowStarts_.empty();
    eof_ = true;
}

bool Result::locate(size_t col, const Value& v) {
    if (col >= keys_.size()) fieldOutOfRange();
    // All that is compared of v is taken before the search: v may be a field of this result,
    // which standing on the row found replaces.
    const bool nullWanted = v.isNull();
    const bool byNumber = v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Float;
    const double number = byNumber ? v.asFloat() : 0;
    std::string text;
    bool textTaken = false;
    for (size_t r = 0; r < rowStarts_.size(); ++r) {
        const char* p = rowAt(r);
        for (size_t i = 0; i < col; ++i) skipField(p);
        const Value x = unpackField(p);
        bool same = false;
        if (nullWanted || x.isNull()) {
            same = nullWanted && x.isNull();
        } else if (byNumber) {
            try {
                same = x.asFloat() == number;
            } catch (const zem::Error&) {
                same = false;
            }
        } else {
            if (!textTaken) {
                text = v.asString();
                textTaken = true;
            }
            same = x.asString() == text;
        }
        if (same) {
            standOn(r);
            bof_ = r == 0;
            eof_ = false;
            return true;
        }
    }
    return false;
}

} // namespace zem::odbc
