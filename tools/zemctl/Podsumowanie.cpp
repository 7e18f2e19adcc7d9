#include "tools/zemctl/Podsumowanie.h"

#include <algorithm>

#include <fmt/format.h>

#include "stages/TabelaEtapow.h"

namespace zemctl {

const char* opisStatusu(int status) {
    switch (status) {
    case 0:
        return "the run ended normally";
    case 1:
        return "the run was interrupted";
    case 2:
        return "the run did not start";
    case 3:
        return "another import held the configuration";
    default:
        return "?";
    }
}

std::string czasTrwania(std::chrono::milliseconds ms) {
    auto n = ms.count() < 0 ? 0 : ms.count();
    return fmt::format("{}:{:02}:{:02}.{:03}", n / 3600000, n / 60000 % 60, n / 1000 % 60,
                       n % 1000);
}

std::vector<std::string_view> nazwyKrokow(const std::vector<int64_t>& kody, uint32_t opcje,
                                          bool doKonca) {
    std::vector<std::pair<int64_t, std::string_view>> kroki;
    zem::DlaKrokow(550, opcje, [&](const zem::TWierszEtapu& e) {
        kroki.emplace_back(e.Opis.Komunikat, e.Opis.Nazwa);
    });
    // Steps that share a message are told apart only by their place among the messages of
    // that run of equal codes, so the codes are matched a run of equal codes at a time.
    struct Blok {
        size_t od, ile;
        int64_t kod;
    };
    auto bloki = [](size_t n, auto kod) {
        std::vector<Blok> b;
        for (size_t i = 0; i < n; ++i)
            if (i > 0 && kod(i) == kod(i - 1))
                ++b.back().ile;
            else
                b.push_back({i, 1, kod(i)});
        return b;
    };
    const auto wyslane = bloki(kody.size(), [&](size_t i) { return kody[i]; });
    const auto oczekiwane = bloki(kroki.size(), [&](size_t i) { return kroki[i].first; });
    std::vector<std::string_view> nazwy(kody.size());
    for (size_t b = 0; b < wyslane.size(); ++b) {
        if (b >= oczekiwane.size() || wyslane[b].kod != oczekiwane[b].kod) break;
        const Blok& w = wyslane[b];
        const Blok& o = oczekiwane[b];
        // A run that was stopped ends with the message of the step it stopped at.
        const bool przerwany = b + 1 == wyslane.size() && !doKonca && w.ile < o.ile;
        if (w.ile != o.ile && !przerwany) continue;
        for (size_t i = 0; i < w.ile; ++i) nazwy[w.od + i] = kroki[o.od + i].second;
    }
    return nazwy;
}

void Podsumowanie::etap(int64_t kod) {
    puste_.etap(kod);
    if (!koniec_) etapy_.emplace_back(kod, Zegar::now());
}

void Podsumowanie::koniec(bool) {
    if (!koniec_) koniec_ = Zegar::now();
}

std::vector<Podsumowanie::Etap> Podsumowanie::etapy() const {
    std::vector<Etap> out;
    auto koniec = koniec_.value_or(Zegar::now());
    bool doKonca = false;
    for (size_t i = 0; i < etapy_.size(); ++i) {
        if (etapy_[i].first == 0) {
            doKonca = true;
            continue;
        }
        auto do_ = i + 1 < etapy_.size() ? etapy_[i + 1].second : koniec;
        out.push_back({etapy_[i].first, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            do_ - etapy_[i].second)});
    }
    if (opcje_) {
        std::vector<int64_t> kody;
        for (const auto& e : out) kody.push_back(e.kod);
        const auto nazwy = nazwyKrokow(kody, *opcje_, doKonca);
        for (size_t i = 0; i < out.size(); ++i) out[i].krok = nazwy[i];
    }
    return out;
}

std::chrono::milliseconds Podsumowanie::calosc() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(koniec_.value_or(Zegar::now()) -
                                                                 start_);
}

std::string Podsumowanie::tekst(int status, const std::string& dziennik) const {
    std::string t = "Summary of the run\n";
    std::vector<std::pair<const Etap*, std::string>> wiersze;
    const auto lista = etapy();
    size_t szerokosc = 34;
    for (const auto& e : lista) {
        std::string nazwa = nazwaEtapu(e.kod);
        // A step that is the whole of its stage message needs no name of its own.
        if (!e.krok.empty() && e.krok != nazwa) nazwa += fmt::format(": {}", e.krok);
        szerokosc = std::max(szerokosc, nazwa.size());
        wiersze.emplace_back(&e, std::move(nazwa));
    }
    for (const auto& [e, nazwa] : wiersze)
        t += fmt::format("  stage {:>3} {:<{}} {}\n", e->kod, nazwa, szerokosc,
                         czasTrwania(e->czas));
    t += fmt::format("  {:<{}} {}\n", "whole run", szerokosc + 10, czasTrwania(calosc()));
    t += fmt::format("  rejected records: {}, errors: {}\n", odrzuty_, bledy_);
    for (const auto& l : puste_.linie()) t += "    of them " + l + "\n";
    t += fmt::format("  exit status: {} ({})\n", status, opisStatusu(status));
    t += "  journal: " + (dziennik.empty() ? std::string("none") : dziennik) + "\n";
    return t;
}

} // namespace zemctl
