// zemctl check and zemctl list: the worker's administrative mode answers them (zemctl reaches no
// database itself); its output and exit status are passed on as they are.
#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Polecenia.h"

namespace zemctl {

namespace {

struct OpcjeKonfiguracji {
    std::string nemro;
    std::optional<int> config;
    std::string worker;
};

OpcjeKonfiguracji czytaj(int argc, char** argv, int od, bool zKonfiguracja) {
    OpcjeKonfiguracji o;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        const std::string& op = a.opcja();
        if (op == "--nemro")
            o.nemro = a.wartosc();
        else if (op == "--config" && zKonfiguracja)
            o.config = liczba(op, a.wartosc());
        else if (op == "--worker")
            o.worker = a.wartosc();
        else
            zlyArgument("unknown option " + op);
    }
    if (o.nemro.empty()) zlyArgument("--nemro is required");
    if (zKonfiguracja && !o.config) zlyArgument("--config is required");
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
