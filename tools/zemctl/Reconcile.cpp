// zemctl reconcile: is everything there? The worker compares, per kind, the Optima ids a full run
// of the configuration would read now with the ids Nemro has mapped (zemoptima
// -ADMIN=reconcile); zemctl adds, for each id never imported, the last rejected record the
// configuration's journals hold for it, and shows the answer as text or JSON Lines.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Json.h"
#include "tools/zemctl/Polecenia.h"

namespace zemctl {

namespace {

namespace fs = std::filesystem;

struct Rekord {
    std::string typ;
    std::map<std::string, std::string> pola;
    const std::string& operator[](const std::string& n) const {
        static const std::string pusty;
        auto it = pola.find(n);
        return it == pola.end() ? pusty : it->second;
    }
};

std::vector<Rekord> czytajRekordy(const std::string& tekst) {
    std::vector<Rekord> w;
    std::istringstream in(tekst);
    for (std::string linia; std::getline(in, linia);) {
        std::istringstream pola(linia);
        Rekord r;
        if (!std::getline(pola, r.typ, '\t') || r.typ.empty()) continue;
        for (std::string pole; std::getline(pola, pole, '\t');)
            if (auto p = pole.find('='); p != std::string::npos)
                r.pola[pole.substr(0, p)] = pole.substr(p + 1);
        w.push_back(std::move(r));
    }
    return w;
}

// A rejected record of a journal: the stage it came under, its text and the journal.
struct Odrzut {
    long long etap = 0;
    std::string tekst;
    std::string dziennik;
};

// The stage of contact persons skips a person with an empty name, or one that more than one Nemro
// person matches, without a rejected record: only its summary line counts them.
constexpr long long kEtapKontaktow = 504;
constexpr const char* kPominieteKontakty = "pusta nazwa (pominiety)";

struct Dzienniki {
    std::vector<Odrzut> odrzuty;
    std::string podsumowanieKontaktow; // the last summary line of the contact stage
};

// The rejected records of the configuration's journals, the oldest journal first. A journal line
// is "YYYY-MM-DD HH:MM:SS.mmm <kind, 12 wide> <text>"; a text's further lines (indented) are
// left out.
Dzienniki czytajDzienniki(const std::string& katalog, int konfiguracja) {
    std::vector<std::tuple<std::string, long, fs::path>> pliki;
    std::error_code ec, ecPliku;
    for (const auto& e : fs::directory_iterator(katalog, ec)) {
        if (!e.is_regular_file(ecPliku)) continue;
        auto n = nazwaDziennika(e.path().filename().string());
        if (n && n->konfiguracja == konfiguracja)
            pliki.emplace_back(n->stempel, n->numer, e.path());
    }
    std::sort(pliki.begin(), pliki.end());
    Dzienniki w;
    for (const auto& [stempel, numer, sciezka] : pliki) {
        std::ifstream in(sciezka, std::ios::binary);
        long long etap = 0;
        for (std::string l; std::getline(in, l);) {
            if (l.size() < 25 || l[4] != '-' || l[10] != ' ' || l[19] != '.' || l[23] != ' ')
                continue;
            size_t koniec = l.find(' ', 24);
            if (koniec == std::string::npos) continue;
            std::string rodzaj = l.substr(24, koniec - 24);
            size_t od = l.find_first_not_of(' ', koniec);
            std::string tekst = od == std::string::npos ? "" : l.substr(od);
            if (rodzaj == "stage")
                etap = std::atoll(tekst.c_str());
            else if (rodzaj == "reject")
                w.odrzuty.push_back({etap, tekst, sciezka.string()});
            else if (rodzaj == "log" && etap == kEtapKontaktow &&
                     tekst.find(kPominieteKontakty) != std::string::npos)
                w.podsumowanieKontaktow = tekst;
        }
    }
    return w;
}

bool znakSlowa(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether the text names the id: the id as a word of its own, not part of a longer number or
// name ("12" is not in "123" nor in "12_0").
bool nazywa(const std::string& tekst, const std::string& id) {
    for (size_t p = tekst.find(id); p != std::string::npos; p = tekst.find(id, p + 1)) {
        bool przed = p == 0 || !znakSlowa(tekst[p - 1]);
        bool po = p + id.size() >= tekst.size() || !znakSlowa(tekst[p + id.size()]);
        if (przed && po) return true;
    }
    return false;
}

// The last rejected record of the kind's stage that names the id.
const Odrzut* ostatniOdrzut(const std::vector<Odrzut>& odrzuty, long long etap,
                            const std::string& id) {
    for (auto it = odrzuty.rbegin(); it != odrzuty.rend(); ++it)
        if (it->etap == etap && nazywa(it->tekst, id)) return &*it;
    return nullptr;
}

long long calkowita(const std::string& s) {
    return std::atoll(s.c_str());
}

struct Opcje {
    OpcjeBazy baza;
    std::string katalog;
    bool json = false;
    int pokaz = 10;
};

Opcje czytajOpcje(int argc, char** argv, int od) {
    Opcje o;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        const std::string& op = a.opcja();
        if (op == "--json")
            o.json = true;
        else if (op == "--journal-dir")
            o.katalog = a.wartosc();
        else if (op == "--show")
            o.pokaz = liczba(op, a.wartosc());
        else if (!opcjaBazy(a, o.baza, true))
            zlyArgument("unknown option " + op);
    }
    wymagajOpcjiBazy(o.baza, true);
    if (o.pokaz < 0) zlyArgument("--show takes a number from 0 up");
    o.baza.worker = sciezkaWorkera(o.baza.worker);
    if (o.katalog.empty()) o.katalog = domyslnyKatalogDziennikow();
    return o;
}

// One kind with its differences, as the worker counted them and the journals explain them.
struct Roznica {
    std::string id;
    std::string nemroId;
    const Odrzut* odrzut = nullptr;
};
struct Rodzaj {
    const Rekord* licznik;
    std::vector<Roznica> tylkoOptima, tylkoNemro;
    std::string podsumowanieEtapu; // what the stage's summary says of rows it skipped silently
};

std::string tekstRodzaju(const Rodzaj& r, int pokaz) {
    const Rekord& k = *r.licznik;
    std::string t;
    auto reszta = [&](const std::string& ile, size_t pokazanych) {
        long long wiecej = calkowita(ile) - static_cast<long long>(pokazanych);
        if (wiecej > 0) t += fmt::format("    ... and {} more (--show)\n", wiecej);
    };
    if (calkowita(k["skipped"]) > 0)
        t += fmt::format("\n{}: {} in Optima with an empty name, which its stage skips: out of "
                         "what a run imports,\n    not counted as a difference\n",
                         k["kind"], k["skipped"]);
    if (calkowita(k["optima_only"]) > 0) {
        t += fmt::format("\n{}: {} in Optima only (never imported, or refused)\n", k["kind"],
                         k["optima_only"]);
        for (const auto& d : r.tylkoOptima)
            t += d.odrzut ? fmt::format("    {}  ODRZUT: {}\n", d.id, d.odrzut->tekst)
                          : fmt::format("    {}  (no rejected record in the journals)\n", d.id);
        if (pokaz > 0) reszta(k["optima_only"], r.tylkoOptima.size());
        if (!r.podsumowanieEtapu.empty())
            t += fmt::format("    the stage skips a person that more than one Nemro person "
                             "matches without a\n    rejected record; its last summary: {}\n",
                             r.podsumowanieEtapu);
    }
    if (calkowita(k["nemro_only"]) > 0) {
        const std::string& dzialanie = k["nemro_only_action"];
        t += fmt::format("\n{}: {} in Nemro only (mapped, gone from Optima or out of scope now; "
                         "{})\n",
                         k["kind"], k["nemro_only"],
                         dzialanie.empty() ? "no stage of this configuration acts on them"
                                           : dzialanie);
        for (const auto& d : r.tylkoNemro)
            t += fmt::format("    {}  (Nemro id {})\n", d.id, d.nemroId);
        if (pokaz > 0) reszta(k["nemro_only"], r.tylkoNemro.size());
    }
    return t;
}

std::string jsonRodzaju(const Rodzaj& r) {
    const Rekord& k = *r.licznik;
    std::string j = "{\"type\":\"kind\",\"kind\":" + jsonTekst(k["kind"]);
    for (const char* n :
         {"table", "stage", "optima", "nemro", "both", "optima_only", "nemro_only", "skipped"})
        j += fmt::format(",\"{}\":{}", n, calkowita(k[n]));
    j += ",\"nemro_only_action\":" + jsonTekst(k["nemro_only_action"]);
    if (!r.podsumowanieEtapu.empty()) j += ",\"stage_summary\":" + jsonTekst(r.podsumowanieEtapu);
    j += ",\"optima_only_ids\":[";
    for (size_t i = 0; i < r.tylkoOptima.size(); ++i) {
        const auto& d = r.tylkoOptima[i];
        j += (i ? "," : "") + std::string("{\"id\":") + jsonTekst(d.id);
        if (d.odrzut)
            j += ",\"rejected\":" + jsonTekst(d.odrzut->tekst) +
                 ",\"journal\":" + jsonTekst(d.odrzut->dziennik);
        j += "}";
    }
    j += "],\"nemro_only_ids\":[";
    for (size_t i = 0; i < r.tylkoNemro.size(); ++i)
        j += (i ? "," : "") + fmt::format("{{\"id\":{},\"nemro_id\":{}}}",
                                          jsonTekst(r.tylkoNemro[i].id),
                                          calkowita(r.tylkoNemro[i].nemroId));
    return j + "]}";
}

} // namespace

int polecenieReconcile(int argc, char** argv, int od) {
    const Opcje o = czytajOpcje(argc, argv, od);
    std::string wyjscie;
    int status = polecenieWorkera(
        o.baza.worker, podzielNazwe(o.baza.nemro), "reconcile",
        {"-KONFIG=" + std::to_string(*o.baza.config), "-POKAZ=" + std::to_string(o.pokaz)},
        &wyjscie);
    if (status != 0 && status != 1) {
        if (o.json) std::cout << "{\"type\":\"summary\",\"status\":2}" << std::endl;
        return 2;
    }
    const auto rekordy = czytajRekordy(wyjscie);
    const auto dzienniki = czytajDzienniki(o.katalog, *o.baza.config);
    const auto& odrzuty = dzienniki.odrzuty;
    const Rekord* zakres = nullptr;
    std::vector<Rodzaj> rodzaje;
    for (const auto& r : rekordy) {
        if (r.typ == "scope") zakres = &r;
        if (r.typ == "kind")
            rodzaje.push_back(
                {&r,
                 {},
                 {},
                 calkowita(r["stage"]) == kEtapKontaktow && calkowita(r["optima_only"]) > 0
                     ? dzienniki.podsumowanieKontaktow
                     : std::string()});
        if ((r.typ == "optima_only" || r.typ == "nemro_only") && !rodzaje.empty() &&
            r["kind"] == (*rodzaje.back().licznik)["kind"]) {
            auto& k = rodzaje.back();
            if (r.typ == "optima_only")
                k.tylkoOptima.push_back(
                    {r["id"], "",
                     ostatniOdrzut(odrzuty, calkowita((*k.licznik)["stage"]), r["id"])});
            else
                k.tylkoNemro.push_back({r["id"], r["nemro_id"], nullptr});
        }
    }
    int roznych = 0;
    for (const auto& k : rodzaje)
        if (calkowita((*k.licznik)["optima_only"]) + calkowita((*k.licznik)["nemro_only"]) > 0)
            ++roznych;
    status = roznych > 0 ? 1 : 0;

    if (o.json) {
        if (zakres)
            std::cout << fmt::format(
                "{{\"type\":\"scope\",\"config\":{},\"nemro\":{},"
                "\"since\":{},\"warehouses\":{},\"source_version\":{}}}\n",
                *o.baza.config, jsonTekst(o.baza.nemro), jsonTekst((*zakres)["since"]),
                calkowita((*zakres)["warehouses"]), calkowita((*zakres)["source_version"]));
        for (const auto& k : rodzaje) std::cout << jsonRodzaju(k) << "\n";
        std::cout << fmt::format("{{\"type\":\"summary\",\"status\":{},\"kinds\":{},"
                                 "\"kinds_differing\":{}}}\n",
                                 status, rodzaje.size(), roznych)
                  << std::flush;
        return status;
    }

    std::string t = fmt::format("Reconciliation of configuration {} with the Nemro database {}\n",
                                *o.baza.config, o.baza.nemro);
    if (zakres)
        t += fmt::format("  as a full run would read Optima now: documents from {}, {} "
                         "warehouse(s); Nemro's links of source version {}\n",
                         (*zakres)["since"], (*zakres)["warehouses"], (*zakres)["source_version"]);
    const char* wzor = "{:<26} {:>9} {:>9} {:>9} {:>12} {:>11}\n";
    t += "\n" + fmt::format(fmt::runtime(wzor), "KIND", "OPTIMA", "NEMRO", "BOTH", "OPTIMA ONLY",
                            "NEMRO ONLY");
    for (const auto& k : rodzaje) {
        const Rekord& r = *k.licznik;
        t += fmt::format(fmt::runtime(wzor), r["kind"], r["optima"], r["nemro"], r["both"],
                         r["optima_only"], r["nemro_only"]);
    }
    if (rodzaje.empty()) t += "  (the configuration imports none of the kinds compared)\n";
    for (const auto& k : rodzaje) t += tekstRodzaju(k, o.pokaz);
    t += roznych == 0 ? "\nEvery kind matches.\n"
                      : fmt::format("\n{} of {} kinds differ.\n", roznych, rodzaje.size());
    std::cout << t << std::flush;
    return status;
}

} // namespace zemctl
