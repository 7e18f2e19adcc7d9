// Throughput of the warehouses, goods and stock stages: runs a full import through zemctl,
// notes when each stage code arrives and prints rows per second for each stage, next to the
// rates that the stages log themselves (their rows over their processing time, without the
// Optima query). bench/stages_goods.sh prepares the databases and runs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

using Zegar = std::chrono::steady_clock;

struct Etap {
    const char* nazwa;
    long long wiersze;
    double sekundy = -1;
    std::string tempoWlasne;
};

std::string cudzyslow(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: bench_stages_goods ZEMCTL NEMRO_DB WAREHOUSES GOODS STOCK_ROWS\n";
        return 2;
    }
    const std::string zemctl = argv[1], nemro = argv[2];
    std::vector<Etap> etapy = {{"magazyny", std::atoll(argv[3]), -1, {}},
                               {"towary", std::atoll(argv[4]), -1, {}},
                               {"stany magazynowe", std::atoll(argv[5]), -1, {}}};

    std::string polecenie =
        cudzyslow(zemctl) + " run --nemro " + cudzyslow(nemro) + " --config 1 --mode 550 2>&1";
    FILE* p = popen(polecenie.c_str(), "r");
    if (!p) {
        std::perror("popen");
        return 2;
    }
    // The stage codes come in this order: 502 warehouses, 502 goods, 537 stock, 0 the end.
    std::vector<Zegar::time_point> kody;
    int aktualny = -1;
    std::string linia;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        linia += buf;
        if (linia.empty() || linia.back() != '\n') continue;
        linia.pop_back();
        if (linia.rfind("== stage ", 0) == 0) {
            kody.push_back(Zegar::now());
            aktualny = static_cast<int>(kody.size()) - 1;
        } else if (aktualny >= 0 && aktualny < 3 &&
                   linia.find("dokumentów/s") != std::string::npos) {
            etapy[static_cast<size_t>(aktualny)].tempoWlasne =
                linia.substr(linia.find_first_not_of(' '));
        } else if (linia.find("error: ") != std::string::npos) {
            std::cerr << linia << "\n";
        }
        linia.clear();
    }
    int status = pclose(p);
    if (status != 0 || kody.size() < 4) {
        std::cerr << "the run did not end normally (status " << status << ", " << kody.size()
                  << " stage codes)\n";
        return 1;
    }
    std::cout << fmt::format("{:<18} {:>10} {:>10} {:>12}   {}\n", "etap", "wiersze", "sekundy",
                             "wierszy/s", "tempo podane przez etap");
    for (size_t i = 0; i < etapy.size(); ++i) {
        auto& e = etapy[i];
        e.sekundy = std::chrono::duration<double>(kody[i + 1] - kody[i]).count();
        std::cout << fmt::format(
            "{:<18} {:>10} {:>10.2f} {:>12.0f}   {}\n", e.nazwa, e.wiersze, e.sekundy,
            e.sekundy > 0 ? static_cast<double>(e.wiersze) / e.sekundy : 0.0, e.tempoWlasne);
    }
    return 0;
}
