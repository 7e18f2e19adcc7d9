// zemctl history: the command line around the journals' history.
#include <iostream>
#include <optional>

#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Historia.h"

namespace zemctl {

int polecenieHistory(int argc, char** argv, int od) {
    std::string katalog;
    std::optional<int> konfiguracja;
    int ostatnie = 20;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        const std::string& op = a.opcja();
        if (op == "--journal-dir")
            katalog = a.wartosc();
        else if (op == "--config")
            konfiguracja = liczba(op, a.wartosc());
        else if (op == "--last")
            ostatnie = liczba(op, a.wartosc());
        else
            zlyArgument("unknown option " + op);
    }
    if (ostatnie < 1) zlyArgument("--last takes a number from 1 up");
    if (katalog.empty()) katalog = domyslnyKatalogDziennikow();
    auto przebiegi = historia(katalog, konfiguracja, ostatnie);
    if (przebiegi.empty()) {
        std::cout << "zemctl: no run journals in " << katalog << std::endl;
        return 0;
    }
    std::cout << tabelaHistorii(przebiegi);
    return 0;
}

} // namespace zemctl
