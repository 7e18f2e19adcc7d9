// zemctl check and zemctl list: the worker's administrative mode answers them (zemctl reaches no
// database itself); its output and exit status are passed on as they are, or, for check --json,
// its records as JSON Lines.
#include <iostream>
#include <sstream>

#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Json.h"
#include "tools/zemctl/Polecenia.h"

namespace zemctl {

namespace {

OpcjeBazy czytaj(int argc, char** argv, int od, bool zKonfiguracja, bool* json = nullptr) {
    OpcjeBazy o;
    Argumenty a(argc, argv, od);
    while (a.nastepny())
        if (json && a.opcja() == "--json")
            *json = true;
        else if (!opcjaBazy(a, o, zKonfiguracja))
            zlyArgument("unknown option " + a.opcja());
    wymagajOpcjiBazy(o, zKonfiguracja);
    o.worker = sciezkaWorkera(o.worker);
    return o;
}

// Fields whose values are counts go out as numbers.
bool liczbowe(const std::string& nazwa) {
    return nazwa == "id" || nazwa == "status" || nazwa == "findings" || nazwa == "warnings" ||
           nazwa == "ms";
}

// The worker's records (a type, then name=value fields, tab-separated) as JSON Lines. A worker
// that could not answer (status 2) gets a summary line all the same.
void wypiszJson(const std::string& rekordy, int status) {
    std::istringstream in(rekordy);
    bool podsumowanie = false;
    for (std::string linia; std::getline(in, linia);) {
        std::istringstream pola(linia);
        std::string typ, pole;
        if (!std::getline(pola, typ, '\t') || typ.empty()) continue;
        podsumowanie = podsumowanie || typ == "summary";
        std::string json = "{\"type\":" + jsonTekst(typ);
        while (std::getline(pola, pole, '\t')) {
            auto rowne = pole.find('=');
            if (rowne == std::string::npos) continue;
            std::string nazwa = pole.substr(0, rowne), wartosc = pole.substr(rowne + 1);
            bool liczba = liczbowe(nazwa) && !wartosc.empty() &&
                          wartosc.find_first_not_of("0123456789") == std::string::npos;
            json += "," + jsonTekst(nazwa) + ":" + (liczba ? wartosc : jsonTekst(wartosc));
        }
        std::cout << json << "}\n";
    }
    if (!podsumowanie) std::cout << "{\"type\":\"summary\",\"status\":" << status << "}\n";
    std::cout.flush();
}

} // namespace

int polecenieCheck(int argc, char** argv, int od) {
    bool json = false;
    auto o = czytaj(argc, argv, od, true, &json);
    std::vector<std::string> przelaczniki = {"-KONFIG=" + std::to_string(*o.config)};
    if (!json) return polecenieWorkera(o.worker, podzielNazwe(o.nemro), "check", przelaczniki);
    przelaczniki.push_back("-JSON");
    std::string rekordy;
    int status = polecenieWorkera(o.worker, podzielNazwe(o.nemro), "check", przelaczniki, &rekordy);
    wypiszJson(rekordy, status);
    return status;
}

int polecenieList(int argc, char** argv, int od) {
    auto o = czytaj(argc, argv, od, false);
    return polecenieWorkera(o.worker, podzielNazwe(o.nemro), "list", {});
}

} // namespace zemctl
