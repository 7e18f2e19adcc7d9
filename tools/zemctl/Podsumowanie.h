// The end of every run on the screen: how long each stage took, how many records were rejected
// and errors reported, the exit status and where the journal is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zemctl/PusteOdrzuty.h"
#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

// What an exit status of a run means, in words.
const char* opisStatusu(int status);

class Podsumowanie : public ZdarzeniaRunu {
public:
    using Zegar = std::chrono::steady_clock;
    struct Etap {
        int64_t kod;
        std::chrono::milliseconds czas;
        // The step of the table of stages the message opened; empty where that is not known.
        std::string_view krok = {};
    };

    Podsumowanie() : start_(Zegar::now()) {}
    void odrzut(const std::string& t) override {
        ++odrzuty_;
        puste_.odrzut(t);
    }
    void log(const std::string& t) override { puste_.log(t); }
    void blad(const std::string&) override { ++bledy_; }
    void etap(int64_t kod) override;
    void koniec(bool przerwany) override;
    void opcjeImportu(uint32_t opcje) override { opcje_ = opcje; }

    // The stages in the order they ran, each until the next one or the end of the run; the code
    // 0 that closes a full run is no stage of its own.
    std::vector<Etap> etapy() const;
    std::chrono::milliseconds calosc() const;
    int odrzuty() const { return odrzuty_; }
    int bledy() const { return bledy_; }
    std::string tekst(int status, const std::string& dziennik) const;

private:
    Zegar::time_point start_;
    std::vector<std::pair<int64_t, Zegar::time_point>> etapy_;
    std::optional<Zegar::time_point> koniec_;
    std::optional<uint32_t> opcje_;
    int odrzuty_ = 0, bledy_ = 0;
    PusteOdrzuty puste_;
};

// The steps of a full run with import options `opcje` that the stage messages `kody` opened, in
// the order they were posted (without the 0 that closes the run; `doKonca`: it came). A message
// is named only where the codes fit the steps the options give: where they do not (a worker of
// another version, options changed since), its name is left empty rather than guessed, and once
// the codes part from the steps no later one is named.
std::vector<std::string_view> nazwyKrokow(const std::vector<int64_t>& kody, uint32_t opcje,
                                          bool doKonca);

// Milliseconds as "H:MM:SS.mmm".
std::string czasTrwania(std::chrono::milliseconds ms);

} // namespace zemctl
