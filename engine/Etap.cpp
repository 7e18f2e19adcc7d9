#include "engine/Etap.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"

namespace zem {

int KontekstPomocy(const std::exception& e) {
    auto* z = dynamic_cast<const Error*>(&e);
    return z ? z->helpContext() : 0;
}

long long Tempo(long long wierszy, uint64_t ms, Zaokraglenie z) {
    const double tempo = static_cast<double>(wierszy) * 1000.0 / static_cast<double>(ms);
    return z == Zaokraglenie::DoParzystej ? std::llrint(tempo) : std::llround(tempo);
}

TProcedura::TProcedura(TThOptimaImp& watek, fb::StoredProc& sp, std::string poleId,
                       std::string poleAkcji, bool bajtAkcji)
    : watek_(watek), sp_(sp), poleId_(std::move(poleId)), poleAkcji_(std::move(poleAkcji)),
      bajtAkcji_(bajtAkcji) {}

const std::string& TProcedura::nazwa() const {
    return sp_.procName();
}

TOdpowiedz TProcedura::Wyslij(std::vector<TWejscie> wejscia) {
    watek_.SprawdzWejscia(sp_, wejscia);
    for (size_t i = 0; i < wejscia.size(); ++i) sp_.setInput(i, std::move(wejscia[i].Wartosc));
    sp_.execute();
    TOdpowiedz o;
    o.Id = sp_.output(poleId_).asInt();
    if (!poleAkcji_.empty()) {
        o.Akcja = sp_.output(poleAkcji_).asInt();
        if (bajtAkcji_) o.Akcja &= 0xFF;
    }
    sp_.close();
    return o;
}

TEtap::TEtap(TThOptimaImp& watek) : w(watek), tr(watek.dmZem.Transaction) {}

void TEtap::Wykonaj() {
    try {
        bool pominiety = false, doKonca = false;
        auto poczatek = [&] {
            if (Pelny && Hak >= 0 && (w.WykonajBefore(Hak).first & 1)) {
                pominiety = true;
                return;
            }
            if (Pelny && !Tytul.empty() && !TytulPrzedHakiem) w.Loguj(Tytul);
            Przygotuj();
        };
        if (Pelny && !Tytul.empty() && TytulPrzedHakiem) w.Loguj(Tytul);
        stat.Liczniki.assign(Licznikow, 0);
        if (!HakPodOslona) poczatek();
        if (pominiety && !PodsumowaniePoPominieciu) return;
        if (!pominiety) {
            try {
                if (HakPodOslona) poczatek();
                if (!pominiety) doKonca = strony() && KoniecPrzebiegu();
            } catch (const std::exception& e) {
                PrzedWycofaniem();
                if (tr.active()) WycofajTransakcje(tr, Etykieta);
                PrzedZgloszeniem();
                w.ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                if (auto opis = OpisBledu()) w.LogujSzczegoly(*opis);
                // The controller gets the report as it always did; the detailed log also says
                // which row and which procedure it was.
                if (wWierszu_)
                    if (auto r = WierszOptimy())
                        w.LogujSzczegoly(fmt::format("Wiersz Optimy: id {}, numer {}; procedura {}",
                                                     r->Id, r->Numer,
                                                     Procedura ? Procedura->nazwa() : ""));
                w.Terminate();
            }
            if (pominiety) return;
        }
        if (!Pelny) return;
        if (ZatwierdzNaKoncu && tr.active()) ZatwierdzTransakcje(tr, Etykieta);
        if (!w.Terminated()) {
            if (Hak >= 0) w.WykonajAfter(Hak);
            Podsumowanie(stat);
            if (RodzajCache >= 0) w.Cache.Sortuj(RodzajCache, true);
        }
        if (doKonca && PustaLiniaNaKoncu) w.Loguj("");
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

bool TEtap::ZatwierdzPoWierszu(long long wierszy) {
    return wierszy % WierszyNaZatwierdzenie == 0 && (TransakcjaBezPytania || tr.active());
}

bool TEtap::strony() {
    PrzedStronami();
    for (;;) {
        odbc::Statement& q = Zapytanie();
        q.close();
        if (!UstawStrone(q)) return true;
        if (Pelny)
            w.OtworzZapytanie(q, TytulZapytania, Wciecie);
        else
            q.open();
        PoOtwarciu(q);
        const uint32_t poczatek = GetTickCount();
        stat.LicznikiStrony.assign(Licznikow, 0);
        long long wierszy = 0;
        while (!q.eof()) {
            if (w.Terminated()) return false;
            PrzedWierszem();
            if (!TransakcjaPrzezEtap && (TransakcjaBezPytania || !tr.active()))
                RozpocznijTransakcje(tr, Etykieta);
            ++wierszy;
            wWierszu_ = true;
            if (!Wiersz(q)) return false;
            wWierszu_ = false;
            q.next();
            if (Pelny) {
                w.KrokPostepu();
                if (ZatwierdzPoWierszu(wierszy)) ZatwierdzTransakcje(tr, Etykieta);
            }
        }
        stat.CzasStrony = GetTickCount() - poczatek;
        stat.WierszyStrony = wierszy;
        stat.Wierszy += wierszy;
        stat.Czas += stat.CzasStrony;
        for (size_t i = 0; i < Licznikow; ++i) stat.Liczniki[i] += stat.LicznikiStrony[i];
        if (Pelny) {
            if (TransakcjaBezPytania || tr.active()) ZatwierdzTransakcje(tr, Etykieta);
            if (!w.Terminated()) PoStronie(stat);
        }
        if (!Pelny || !DalszaStrona(wierszy)) return true;
    }
}

} // namespace zem
