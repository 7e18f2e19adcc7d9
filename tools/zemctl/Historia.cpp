#include "tools/zemctl/Historia.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Podsumowanie.h"
#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

namespace fs = std::filesystem;

namespace {

// A journal line: "YYYY-MM-DD HH:MM:SS.mmm <kind, 12 wide> <text>"; continuation lines of a
// text of several lines start with blanks and are no entries.
struct Wpis {
    double czas = 0; // seconds, local time taken as it stands: only differences count
    std::string rodzaj, tekst, data;
};

std::optional<Wpis> wpis(const std::string& l) {
    if (l.size() < 25 || l[4] != '-' || l[10] != ' ' || l[19] != '.' || l[23] != ' ')
        return std::nullopt;
    std::tm tm{};
    if (!strptime(l.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return std::nullopt;
    Wpis w;
    w.czas = static_cast<double>(timegm(&tm)) + std::atoi(l.substr(20, 3).c_str()) / 1000.0;
    w.data = l.substr(0, 19);
    size_t od = 24, koniec = l.find(' ', od);
    w.rodzaj = l.substr(od, koniec == std::string::npos ? std::string::npos : koniec - od);
    size_t tekst = l.find_first_not_of(' ', koniec == std::string::npos ? l.size() : koniec);
    w.tekst = tekst == std::string::npos ? "" : l.substr(tekst);
    return w;
}

std::string czasTrwaniaS(double s) {
    auto n = static_cast<int64_t>(s + 0.5);
    if (n < 0) n = 0;
    return fmt::format("{}:{:02}:{:02}", n / 3600, n / 60 % 60, n % 60);
}

} // namespace

PrzebiegZDziennika czytajDziennik(const std::string& sciezka, int konfiguracja) {
    PrzebiegZDziennika p;
    p.konfiguracja = konfiguracja;
    p.plik = sciezka;
    std::ifstream in(sciezka, std::ios::binary);
    std::optional<double> poczatek, ostatni, koniecEtapow;
    std::vector<std::pair<int64_t, double>> etapy;
    for (std::string l; std::getline(in, l);) {
        auto w = wpis(l);
        if (!w) continue;
        if (!poczatek) poczatek = w->czas, p.start = w->data;
        ostatni = w->czas;
        if (w->rodzaj == "reject")
            ++p.odrzuty;
        else if (w->rodzaj == "error")
            ++p.bledy;
        else if (w->rodzaj == "stage" && !koniecEtapow)
            etapy.emplace_back(std::atoll(w->tekst.c_str()), w->czas);
        else if ((w->rodzaj == "run-end" || w->rodzaj == "exit") && !koniecEtapow)
            koniecEtapow = w->czas;
        if (w->rodzaj == "exit") p.status = std::atoi(w->tekst.c_str());
    }
    if (!poczatek) return p;
    p.sekundy = *ostatni - *poczatek;
    double koniec = koniecEtapow.value_or(*ostatni);
    // A code that comes twice (502: the warehouses, then the goods) is one stage.
    std::map<int64_t, double> czasy;
    for (size_t i = 0; i < etapy.size(); ++i)
        if (etapy[i].first != 0)
            czasy[etapy[i].first] +=
                (i + 1 < etapy.size() ? etapy[i + 1].second : koniec) - etapy[i].second;
    for (const auto& [kod, s] : czasy)
        if (!p.najwolniejszyEtap || s > p.sekundyEtapu)
            p.najwolniejszyEtap = kod, p.sekundyEtapu = s;
    return p;
}

std::vector<PrzebiegZDziennika> historia(const std::string& katalog,
                                         std::optional<int> konfiguracja, int ostatnie) {
    std::vector<std::tuple<std::string, long, int, fs::path>> pliki;
    std::error_code ec, ecPliku;
    for (const auto& e : fs::directory_iterator(katalog, ec)) {
        if (!e.is_regular_file(ecPliku)) continue;
        auto n = nazwaDziennika(e.path().filename().string());
        if (n && (!konfiguracja || n->konfiguracja == *konfiguracja))
            pliki.emplace_back(n->stempel, n->numer, n->konfiguracja, e.path());
    }
    if (ec) throw std::runtime_error("cannot read " + katalog + ": " + ec.message());
    std::sort(pliki.begin(), pliki.end());
    size_t od = ostatnie > 0 && pliki.size() > static_cast<size_t>(ostatnie)
                    ? pliki.size() - static_cast<size_t>(ostatnie)
                    : 0;
    std::vector<PrzebiegZDziennika> out;
    for (size_t i = od; i < pliki.size(); ++i)
        out.push_back(czytajDziennik(std::get<3>(pliki[i]).string(), std::get<2>(pliki[i])));
    return out;
}

std::string tabelaHistorii(const std::vector<PrzebiegZDziennika>& przebiegi) {
    const char* wzor = "{:<7} {:<19} {:>10} {:<20} {:>7} {:>6}  {:<34} {}\n";
    std::string t = fmt::format(fmt::runtime(wzor), "CONFIG", "START", "DURATION", "STATUS",
                                "REJECTS", "ERRORS", "SLOWEST STAGE", "JOURNAL");
    for (const auto& p : przebiegi) {
        std::string status = p.status ? fmt::format("{} {}", *p.status,
                                                    *p.status == 0   ? "normal end"
                                                    : *p.status == 1 ? "interrupted"
                                                    : *p.status == 2 ? "not started"
                                                    : *p.status == 3 ? "held elsewhere"
                                                                     : "?")
                                      : std::string("- no end (running?)");
        std::string etap = p.najwolniejszyEtap ? fmt::format("{} {} {}", *p.najwolniejszyEtap,
                                                             nazwaEtapu(*p.najwolniejszyEtap),
                                                             czasTrwaniaS(p.sekundyEtapu))
                                               : "-";
        t += fmt::format(fmt::runtime(wzor), p.konfiguracja, p.start.empty() ? "-" : p.start,
                         czasTrwaniaS(p.sekundy), status, p.odrzuty, p.bledy, etap, p.plik);
    }
    return t;
}

} // namespace zemctl
