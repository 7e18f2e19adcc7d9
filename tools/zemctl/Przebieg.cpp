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
    JsonLines json(stdout);
    Rozgaleznik zdarzenia;
    if (!o.json) zdarzenia.dodaj(ekran);
    zdarzenia.dodaj(podsumowanie);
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
    return status;
}

} // namespace zemctl
