// The figures of a run for monitoring: one file per configuration in the text format of
// node_exporter's textfile collector, replaced by each run of the configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

// The rows of each stage, as the worker's reports give them: the rows its queries fetched (the
// "rekordów: N" line of every query opened), the rows added and updated (the stage's summary
// line "Nowych: N, ... zaktualizowanych: N", in whatever words around them; the pages' own
// lines, indented further, are left out) and the rejected records (each distinct one, as the
// worker reports it). A figure that the stage never logged stays empty: a stage skipped by its
// hook or stopped before its summary, and a stage that keeps no such counters.
class LicznikiEtapow : public ZdarzeniaRunu {
public:
    struct Etap {
        int64_t kod = 0;
        std::optional<int64_t> odczytane, dodane, zaktualizowane;
        int64_t odrzucone = 0;
    };
    // A run of one mode (not 550) posts no stage codes: its figures go to the mode's number.
    explicit LicznikiEtapow(int tryb);
    void log(const std::string& tekst) override;
    void odrzut(const std::string& tekst) override;
    void etap(int64_t kod) override;
    const std::vector<Etap>& etapy() const { return etapy_; }

private:
    Etap* biezacy();
    std::vector<Etap> etapy_;
    bool wEtapie_ = false;
    size_t biezacy_ = 0;
};

struct DaneMetryk {
    int konfiguracja = 0;
    int status = 0;
    std::chrono::system_clock::time_point koniec;
    std::chrono::milliseconds calosc{0};
    int odrzuty = 0, bledy = 0;
    struct Etap {
        LicznikiEtapow::Etap liczniki;
        std::chrono::milliseconds czas{0};
    };
    std::vector<Etap> etapy;
};

// The file's text; poprzedni is the text of the configuration's previous file (or empty), from
// which the last successful run and the run counts are carried over.
std::string tekstMetryk(const DaneMetryk& d, const std::string& poprzedni);
// katalog/zemoptima_config_<ID>.prom
std::string plikMetryk(const std::string& katalog, int konfiguracja);
// Replaces the file in one step (a new file renamed over it), so that the collector never reads
// half of it. Throws std::runtime_error naming the file.
void zapiszMetryki(const std::string& katalog, const DaneMetryk& d);

// The setting KatalogMetryk: where the files go when --metrics-dir is not given (empty: none).
std::string katalogMetryk();

} // namespace zemctl
