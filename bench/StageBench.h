// What the in-process stage benchmarks share: a controller that stays silent, the caches of a run
// whose earlier stages have been, and the timing of one stage.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "stages/Etapy.h"

namespace zembench {

// Errors still show: a benchmark whose stage failed measures nothing.
class Cisza : public zem::KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t k, int64_t, int64_t, const std::string* a) override {
        if (k == zem::msg::BLAD) std::fprintf(stderr, "BŁĄD: %s\n", a ? a->c_str() : "");
        return true;
    }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
};

inline void wykonaj(zem::odbc::Database& db, const std::string& sql) {
    zem::odbc::Statement q(db);
    q.setSql(sql);
    q.execute();
}

// The warehouses, goods and contractors in the run's caches, as its earlier stages would have
// left them: Optima ids from 1, Nemro ids 300000+, 100000+ and 200000+.
inline void wypelnijPamiec(zem::TEtapy& e, int magazynow, int towarow, int kontrahentow) {
    zem::TThOptimaImp& w = e.w;
    e.Towary.Magazyny = std::make_unique<zem::TMagazyny>();
    for (int m = 1; m <= magazynow; ++m) {
        e.Towary.Magazyny->Dodaj(m, fmt::format("Magazyn {}", m));
        w.Cache.Dodaj(5, m, 300000 + m);
    }
    for (int i = 1; i <= towarow; ++i) w.Cache.Dodaj(0, i, 100000 + i);
    for (int i = 1; i <= kontrahentow; ++i) w.Cache.Dodaj(1, i, 200000 + i);
    for (int kind : {0, 1, 5}) w.Cache.Sortuj(kind, true);
}

// Times one stage; with ZEM_BENCH_LOG set, also shows the stage's own log lines except the
// per-row ones, which begin with one of the given prefixes.
inline void mierz(zem::TThOptimaImp& w, const std::string& etap, long long wierszy,
                  const std::function<void()>& praca,
                  std::initializer_list<const char*> liniePozycji) {
    const size_t odLinii = w.ListaLogu.size();
    auto start = std::chrono::steady_clock::now();
    praca();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-48s %8lld rows %9.2f s %10.0f rows/s\n", etap.c_str(), wierszy, s,
                s > 0 ? static_cast<double>(wierszy) / s : 0.0);
    if (std::getenv("ZEM_BENCH_LOG"))
        for (size_t i = odLinii; i < w.ListaLogu.size(); ++i) {
            const std::string& l = w.ListaLogu[i];
            bool szczegol = false;
            for (const char* p : liniePozycji) szczegol = szczegol || l.rfind(p, 0) == 0;
            if (!szczegol) std::printf("    | %s\n", l.c_str());
        }
    std::fflush(stdout);
}

} // namespace zembench
