// zemctl check and zemctl list: the worker's administrative mode answers them (zemctl reaches no
// database itself); its output and exit status are passed on as they are.
#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Polecenia.h"

namespace zemctl {

namespace {

OpcjeBazy czytaj(int argc, char** argv, int od, bool zKonfiguracja) {
    OpcjeBazy o;
    Argumenty a(argc, argv, od);
    while (a.nastepny())
        if (!opcjaBazy(a, o, zKonfiguracja)) zlyArgument("unknown option " + a.opcja());
    wymagajOpcjiBazy(o, zKonfiguracja);
    o.worker = sciezkaWorkera(o.worker);
    return o;
}

} // namespace

int polecenieCheck(int argc, char** argv, int od) {
    auto o = czytaj(argc, argv, od, true);
    return polecenieWorkera(o.worker, podzielNazwe(o.nemro), "check",
                            {"-KONFIG=" + std::to_string(*o.config)});
}

int polecenieList(int argc, char** argv, int od) {
    auto o = czytaj(argc, argv, od, false);
    return polecenieWorkera(o.worker, podzielNazwe(o.nemro), "list", {});
}

} // namespace zemctl
