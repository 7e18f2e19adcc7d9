// A run as the controller keeps it: the journal file opened before the worker starts, so that
// even a run that does not start leaves its record, and the summary after the end.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "platform/base/Version.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Ekran.h"
#include "tools/zemctl/Json.h"
#include "tools/zemctl/Metryki.h"
#include "tools/zemctl/Podsumowanie.h"
#include "tools/zemctl/Polecenia.h"

namespace zemctl {

int uruchomZZapisem(const OpcjeRun& o) {
    auto start = std::chrono::system_clock::now();
    // With --json standard output carries nothing but the JSON lines: the terminal display is
    // left out and the summary goes to standard error.
    std::ostream& ekranZemctl = o.json ? std::cerr : std::cout;
    Ekran ekran(!o.json && isatty(STDOUT_FILENO));
    Podsumowanie podsumowanie;
    LicznikiEtapow liczniki(o.mode);
    JsonLines json(stdout);
    Rozgaleznik zdarzenia;
    if (!o.json) zdarzenia.dodaj(ekran);
    zdarzenia.dodaj(podsumowanie);
    zdarzenia.dodaj(liczniki);
    const std::string metryki = o.metricsDir.empty() ? katalogMetryk() : o.metricsDir;
    // The figures of the run for monitoring; a run that cannot leave them keeps its status.
    auto zapiszFigury = [&](int status) {
        if (metryki.empty()) return;
        DaneMetryk d;
        d.konfiguracja = *o.config;
        d.status = status;
        d.koniec = std::chrono::system_clock::now();
        d.calosc = podsumowanie.calosc();
        d.odrzuty = podsumowanie.odrzuty();
        d.bledy = podsumowanie.bledy();
        auto czasy = podsumowanie.etapy();
        for (const auto& e : liczniki.etapy()) {
            // A code posted twice is one stage; a run of one mode posts none, and its one
            // set of figures spans the whole run.
            std::chrono::milliseconds czas{0};
            bool znany = false;
            for (const auto& c : czasy)
                if (c.kod == e.kod) czas += c.czas, znany = true;
            if (!znany && o.mode != 550) czas = d.calosc;
            d.etapy.push_back({e, czas});
        }
        try {
            zapiszMetryki(metryki, d);
        } catch (const std::exception& e) {
            std::cerr << "zemctl: cannot write the run's metrics: " << e.what() << std::endl;
        }
    };
    if (o.json) zdarzenia.dodaj(json);

    std::unique_ptr<Dziennik> dziennik;
    try {
        std::string katalog = o.journalDir.empty() ? domyslnyKatalogDziennikow() : o.journalDir;
        utworzKatalog(katalog);
        dziennik = std::make_unique<Dziennik>(utworzDziennik(katalog, *o.config, start));
        przytnijDzienniki(katalog, *o.config, liczbaDziennikow());
    } catch (const std::exception& e) {
        // A scheduled run without its record would be a run nobody can read back: refused.
        std::cerr << "zemctl: cannot keep the run's journal: " << e.what() << std::endl;
        if (o.json) json.zakonczenie(2, podsumowanie, "");
        ekranZemctl << "\n" << podsumowanie.tekst(2, "") << std::flush;
        zapiszFigury(2);
        return 2;
    }
    dziennik->naglowek("configuration " + std::to_string(*o.config) + " of the Nemro database " +
                       o.nemro + ", mode " + std::to_string(o.mode) + ", zemctl " +
                       zem::WersjaProgramu());
    zdarzenia.dodaj(*dziennik);
    if (o.json) json.start(*o.config, o.nemro, dziennik->sciezka());

    int status = uruchom(o, zdarzenia, ekran);

    ekran.wyczysc();
    std::string tekst = podsumowanie.tekst(status, dziennik->sciezka());
    dziennik->zakonczenie(status, tekst);
    if (o.json) json.zakonczenie(status, podsumowanie, dziennik->sciezka());
    ekranZemctl << "\n" << tekst << std::flush;
    zapiszFigury(status);
    return status;
}

} // namespace zemctl
