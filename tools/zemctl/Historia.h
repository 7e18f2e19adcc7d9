// zemctl history: the recent runs, read back from their journals.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemctl {

// A run as its journal tells it. A journal cut short (a run still going, or a zemctl killed)
// has no exit status; its duration and stages then count up to its last line.
struct PrzebiegZDziennika {
    int konfiguracja = 0;
    std::string plik;
    std::string start; // "YYYY-MM-DD HH:MM:SS"
    double sekundy = 0;
    std::optional<int> status;
    int odrzuty = 0, bledy = 0;
    std::optional<int64_t> najwolniejszyEtap;
    double sekundyEtapu = 0;
};

PrzebiegZDziennika czytajDziennik(const std::string& sciezka, int konfiguracja);
// The newest ostatnie runs of the directory's journals (of one configuration when given),
// the oldest first.
std::vector<PrzebiegZDziennika> historia(const std::string& katalog,
                                         std::optional<int> konfiguracja, int ostatnie);
std::string tabelaHistorii(const std::vector<PrzebiegZDziennika>& przebiegi);

// zemctl history (argv[od] is the first option): the table, or a line saying there is none.
int polecenieHistory(int argc, char** argv, int od);

} // namespace zemctl
