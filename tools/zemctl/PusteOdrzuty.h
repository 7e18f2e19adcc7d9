// Rejected records without a text. The goods pictures and descriptions stage rejects a row it
// cannot use without an error message (a goods item without its Nemro id, or without a picture
// in a pictures-only run) with an empty text, and the worker sends each text once: a bare
// "ODRZUT: " may stand for many rows. The screen, the summary and the preview say what it is;
// the worker's log and the journal keep the line as it came.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

// Whether a rejected-record text is empty (the worker sends an empty one as a blank).
bool pustyOdrzut(const std::string& tekst);

// What an empty rejected-record text means in the stage of this code.
std::string znaczeniePustegoOdrzutu(int64_t kodEtapu);

// Counts the empty rejected records of a run by stage, with the stage's own count of the rows it
// could not use (the "błędnych: N" of its summary line), where it gives one.
class PusteOdrzuty : public ZdarzeniaRunu {
public:
    void etap(int64_t kod) override { kod_ = kod; }
    void odrzut(const std::string& tekst) override;
    void log(const std::string& tekst) override;
    bool puste() const { return odrzuty_.empty(); }
    // One line per stage: how many, from which stage, and what they mean.
    std::vector<std::string> linie() const;

private:
    int64_t kod_ = 0;
    std::map<int64_t, int> odrzuty_;
    std::map<int64_t, long long> bledne_;
};

} // namespace zemctl
