#pragma once

// Recording switches of the scale benchmark (bench/run), off unless the environment names a
// file, and then read once. ZEM_BENCH_STAGES=FILE notes each stage code with the monotonic time
// and the peak resident memory so far, and with ZEM_BENCH_ROUND_TRIPS=FILE (the latency proxy's
// count) the round trips to Nemro so far, else -1, the Optima pages read ahead, the rows read
// from Optima and the Nemro procedure calls so far;
// ZEM_BENCH_CAPTURE=FILE records in a compact binary file what the databases were asked during
// the stages: each Optima statement opened (text, parameter values, rows), each Nemro procedure
// call (name, input values), each other Nemro statement (text, parameter values) and each
// commit, so that the benchmark can replay the databases' share of the work alone. The client
// layers report to it as their ClientObserver, installed as the program starts when either switch
// names a file; with both off the layers have no observer.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace zem::bench {

// Record kinds of the capture file: a byte, then the fields listed.
enum class Record : uint8_t {
    Stage = 'E',          // u32 code
    Statement = 'Q',      // str data source, str text, u8 returns rows, params, u64 rows
    Procedure = 'P',      // str name, params
    Commit = 'C',         // str transaction name
    NemroStatement = 'N', // str text, u8 returns rows, params
};

class Capture;

// The capture sink, or null when capturing is off.
Capture* capture();

// A stage code was posted: the stages file gets a line, the capture a stage record.
void stage(uint32_t code);

// An Optima page was read ahead and used.
void pageReadAhead();

// Peak resident memory of this process so far, in kilobytes (VmHWM), 0 when unknown.
long peakResidentKb();

// Reading a capture file back.
class CaptureReader {
public:
    explicit CaptureReader(const std::string& path);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    struct Item {
        Record kind{};
        uint32_t code = 0;
        std::string source, text; // data source and statement; procedure; transaction
        bool returnsRows = false;
        uint64_t rows = 0;
        std::vector<std::pair<std::string, Value>> params;
    };
    // The next record; false at the end of the file.
    bool next(Item& item);

private:
    std::FILE* f_ = nullptr;
};

} // namespace zem::bench
