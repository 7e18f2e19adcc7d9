#include "engine/Etap.h"

#include <chrono>
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/BenchCapture.h"
#include "platform/base/Error.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"
#include "platform/firebird/Batch.h"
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

namespace {

using namespace std::chrono_literals;

// The procedures of this thread whose batches wait.
thread_local std::vector<TProcedura*> czekajace;

void wypisz(TProcedura* p) {
    std::erase(czekajace, p);
}

// TEMPORARY (table of stages): the old hook index as its suffix, until the stages name their
// hooks by their row (OpisEtapu(...).SufiksHaka); goes with the int Hak.
std::string_view sufiksHaka(int indeks) {
    static constexpr std::string_view kSufiksy[] = {
        "",         "_TOWARY",    "_STANYMAG",  "_TOWARYKODY", "_KONTRAHENT", "_KONTAKTY",
        "_FAKHEAD", "_FAKDETAIL", "_FAKWPLATY", "_MAGHEAD",    "_MAGDETAIL"};
    return kSufiksy[static_cast<size_t>(indeks)];
}

} // namespace

// The page after the current one, read on the run's second Optima connection while the current
// page's rows go to Nemro: one page ahead, never more, so that memory holds two pages at most.
class TEtap::TNastepnaStrona {
public:
    explicit TNastepnaStrona(TThOptimaImp& w) : w_(w) {}
    ~TNastepnaStrona() { porzuc(); }
    TNastepnaStrona(const TNastepnaStrona&) = delete;
    TNastepnaStrona& operator=(const TNastepnaStrona&) = delete;

    // Starts reading the page that `ustaw` says follows the open page `strona`.
    void Zacznij(odbc::Statement& strona,
                 const std::function<bool(odbc::Statement&, odbc::Statement&)>& ustaw) {
        porzuc();
        if (wylaczone_) return;
        // Set before the second connection is asked for: a run whose pages all end short never
        // makes it.
        if (!q_) q_ = std::make_unique<odbc::Statement>(w_.dbOptima);
        const bool jest = ustaw(strona, *q_);
        strona.first();
        if (!jest) return;
        odbc::Database* db = w_.OptimaNaprzod();
        if (!db) {
            wylaczone_ = true;
            return;
        }
        q_->setDatabase(*db);
        czytanie_ = std::async(std::launch::async, [q = q_.get()] { q->open(); });
    }

    // Gives q the page read ahead when it is the one q asks for; false: q is to be opened.
    bool Odbierz(odbc::Statement& q) {
        if (!czytanie_.valid()) return false;
        try {
            czytanie_.get();
        } catch (const std::exception&) {
            // Read again on the run's own connection, which reports what fails there; the pass
            // reads its other pages in turn too.
            q_->close();
            wylaczone_ = true;
            return false;
        }
        if (!q.sameQuery(*q_)) {
            q_->close();
            return false;
        }
        q.takeResult(*q_);
        bench::pageReadAhead();
        return true;
    }

private:
    // A pass that ends (or fails) before the page read ahead is wanted stops the read.
    void porzuc() {
        if (!czytanie_.valid()) return;
        if (czytanie_.wait_for(0s) != std::future_status::ready) q_->cancel();
        try {
            czytanie_.get();
        } catch (const std::exception&) {
        }
        q_->close();
    }

    TThOptimaImp& w_;
    std::unique_ptr<odbc::Statement> q_;
    std::future<void> czytanie_;
    bool wylaczone_ = false;
};

Value PoleOstatniegoWiersza(odbc::Statement& q, std::string_view pole) {
    q.last();
    Value v = q.field(pole);
    q.first();
    return v;
}

size_t RozmiarPaczki() {
    // A full run of a small company through a server 20 ms away took 11.2 s with 16 calls a
    // round trip and 9.9 s with 64, embedded 0.89 s and 0.94 s; most procedures' statement limits
    // allow fewer than 64, and a larger setting only made a picture too large to travel inside
    // its batch's message.
    int n = 1;
    if (!tryStrToInt(trim(Settings::instance().get("RozmiarPaczki", "64")), n) || n < 1) n = 1;
    return static_cast<size_t>(n);
}

void OproznijPaczki() {
    while (!czekajace.empty()) czekajace.front()->Oproznij();
}

TProcedura::TProcedura(TThOptimaImp& watek, fb::StoredProc& sp, std::string poleId,
                       std::string poleAkcji, bool bajtAkcji)
    : watek_(watek), sp_(sp), poleId_(std::move(poleId)), poleAkcji_(std::move(poleAkcji)),
      bajtAkcji_(bajtAkcji) {}

TProcedura::~TProcedura() {
    wypisz(this);
}

const std::string& TProcedura::nazwa() const {
    return sp_.procName();
}

void TProcedura::UstawPaczke(size_t rozmiar) {
    Oproznij();
    rozmiar = std::max<size_t>(1, rozmiar);
    // The prepared statements of the batches stay for the next pass of the same size.
    if (rozmiar != rozmiar_) paczka_.reset();
    rozmiar_ = rozmiar;
}

TOdpowiedz TProcedura::Wyslij(std::vector<TWejscie> wejscia) {
    Oproznij();
    watek_.SprawdzWejscia(sp_, wejscia);
    std::vector<Value> wartosci;
    wartosci.reserve(wejscia.size());
    for (auto& we : wejscia) wartosci.push_back(std::move(we.Wartosc));
    return wyslijJeden(std::move(wartosci));
}

TOdpowiedz TProcedura::wyslijJeden(std::vector<Value> wartosci) {
    for (size_t i = 0; i < wartosci.size(); ++i) sp_.setInput(i, std::move(wartosci[i]));
    sp_.execute();
    TOdpowiedz o;
    if (!poleId_.empty()) o.Id = sp_.output(poleId_).asInt();
    if (!poleAkcji_.empty()) {
        o.Akcja = sp_.output(poleAkcji_).asInt();
        if (bajtAkcji_) o.Akcja &= 0xFF;
    }
    sp_.close();
    return o;
}

TOdpowiedz TProcedura::odpowiedz(const std::vector<Value>& wyjscia) {
    const auto& nazwy = paczka_->outputNames();
    auto pole = [&](const std::string& nazwa) -> const Value& {
        for (size_t i = 0; i < nazwy.size(); ++i)
            if (nazwy[i] == upperAscii(nazwa)) return wyjscia.at(i);
        throw Error(fmt::format("Procedura {}: nie ma wyjścia {}", sp_.procName(), nazwa));
    };
    TOdpowiedz o;
    if (!poleId_.empty()) o.Id = pole(poleId_).asInt();
    if (!poleAkcji_.empty()) {
        o.Akcja = pole(poleAkcji_).asInt();
        if (bajtAkcji_) o.Akcja &= 0xFF;
    }
    return o;
}

void TProcedura::Wyslij(std::vector<TWejscie> wejscia, std::function<void()> przywroc,
                        std::function<void(const TOdpowiedz&)> obsluz) {
    if (rozmiar_ <= 1) {
        obsluz(Wyslij(std::move(wejscia)));
        return;
    }
    if (!paczka_) {
        paczka_ = std::make_unique<fb::ProcBatch>(sp_, rozmiar_);
        try {
            paczka_->capacity();
        } catch (const fb::Error&) {
            // A procedure whose parameters a block cannot declare goes one call at a time.
            paczka_.reset();
            rozmiar_ = 1;
            obsluz(Wyslij(std::move(wejscia)));
            return;
        }
    }
    watek_.SprawdzWejscia(sp_, wejscia);
    TWpis wpis{{}, std::move(przywroc), std::move(obsluz), {}};
    wpis.Wartosci.reserve(wejscia.size());
    for (auto& we : wejscia) wpis.Wartosci.push_back(std::move(we.Wartosc));
    if (czekajace_.empty()) czekajace.push_back(this);
    czekajace_.push_back(std::move(wpis));
    if (czekajace_.size() >= paczka_->capacity()) Oproznij();
}

void TProcedura::PoOstatnim(std::function<void()> f) {
    if (czekajace_.empty())
        f();
    else
        czekajace_.back().Potem.push_back(std::move(f));
}

void TProcedura::Oproznij() {
    if (czekajace_.empty()) return;
    // Taken out first: whatever happens below, nothing of it is sent twice.
    std::vector<TWpis> wpisy = std::move(czekajace_);
    czekajace_.clear();
    wypisz(this);
    auto obsluz = [](TWpis& wpis, const TOdpowiedz& o) {
        wpis.Przywroc();
        wpis.Obsluz(o);
        for (auto& f : wpis.Potem) f();
    };
    if (wpisy.size() == 1) {
        wpisy[0].Przywroc();
        obsluz(wpisy[0], wyslijJeden(std::move(wpisy[0].Wartosci)));
        return;
    }
    std::vector<std::vector<Value>> wejscia;
    wejscia.reserve(wpisy.size());
    for (const auto& wpis : wpisy) wejscia.push_back(wpis.Wartosci);
    std::vector<std::vector<Value>> wyjscia;
    try {
        wyjscia = paczka_->execute(wejscia);
    } catch (const fb::Error& e) {
        // A conflict with another transaction belongs to that moment, not to the calls: sent
        // again after the other transaction has ended, the call that met it could pass and
        // overwrite what the other one committed, where alone it would have failed. The batch
        // fails as that call would have; the report names the batch's first row, since which
        // of its calls met the conflict is not known.
        if (e.conflict()) {
            wpisy.front().Przywroc();
            throw;
        }
        // The database undid the whole batch: the calls go again one by one, and the one that
        // raises raises as it would have alone.
        for (auto& wpis : wpisy) {
            wpis.Przywroc();
            obsluz(wpis, wyslijJeden(std::move(wpis.Wartosci)));
        }
        return;
    }
    for (size_t i = 0; i < wpisy.size(); ++i) obsluz(wpisy[i], odpowiedz(wyjscia[i]));
}

TEtap::TEtap(TThOptimaImp& watek) : w(watek), tr(watek.dmZem.Transaction) {}

void TEtap::Wykonaj() {
    try {
        bool pominiety = false, doKonca = false;
        auto poczatek = [&] {
            if (Pelny && Hak >= 0 && (w.WykonajBefore(sufiksHaka(Hak)).first & 1)) {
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
                // Left to the handler of the stage's own failures.
                if (otwieranie_ && OtwarcieStronyJakEtap) throw;
                PrzedWycofaniem();
                if (WycofajBezPytania || tr.active()) WycofajTransakcje(tr, Etykieta);
                PrzedZgloszeniem();
                w.ZglosBlad(fmt::format("Wyjątek({}): {}{}{}", NumerWyjatku(), KontekstPomocy(e),
                                        OdstepBledu, e.what()));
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
            if (Hak >= 0) w.WykonajAfter(sufiksHaka(Hak));
            Podsumowanie(stat);
            if (RodzajCache >= 0) w.Cache.Sortuj(RodzajCache, true);
        }
        if (doKonca && PustaLiniaNaKoncu) w.Loguj("");
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

bool TEtap::PelnaStrona(const odbc::Statement& q) const {
    return WierszyNaStrone != 0 && q.recordCount() == static_cast<size_t>(WierszyNaStrone);
}

bool TEtap::ZatwierdzPoWierszu(long long wierszy) {
    return wierszy % WierszyNaZatwierdzenie == 0 && (TransakcjaBezPytania || tr.active());
}

void TEtap::oproznij() {
    if (!Procedura || !Procedura->Czeka()) return;
    wWierszu_ = true;
    Procedura->Oproznij();
    wWierszu_ = false;
}

bool TEtap::strony() {
    // One object imported on the spot is wanted at once; only a full pass gathers its calls.
    if (Procedura) Procedura->UstawPaczke(Pelny ? RozmiarPaczki() : 1);
    PrzedStronami();
    TNastepnaStrona naprzod(w);
    for (;;) {
        otwieranie_ = true;
        odbc::Statement& q = Zapytanie();
        q.close();
        const bool jestStrona = UstawStrone(q);
        auto otworz = [&] {
            if (!naprzod.Odbierz(q)) q.open();
        };
        if (jestStrona && Pelny && LinieOtwarcia)
            w.OtworzZapytanie(q, TytulZapytania, Wciecie, otworz);
        else if (jestStrona)
            otworz();
        otwieranie_ = false;
        if (!jestStrona) return true;
        PoOtwarciu(q);
        // One object imported on the spot reads one page.
        if (Pelny)
            naprzod.Zacznij(q, [this](odbc::Statement& strona, odbc::Statement& nastepna) {
                return NastepnaStrona(strona, nastepna);
            });
        const uint32_t poczatek = GetTickCount();
        stat.LicznikiStrony.assign(Licznikow, 0);
        long long wierszy = 0;
        while (!q.eof()) {
            if (w.Terminated()) {
                oproznij();
                return false;
            }
            PrzedWierszem();
            if (!TransakcjaPrzezEtap && (TransakcjaBezPytania || !tr.active()))
                RozpocznijTransakcje(tr, Etykieta);
            ++wierszy;
            wWierszu_ = true;
            if (!Wiersz(q)) {
                oproznij();
                return false;
            }
            wWierszu_ = false;
            q.next();
            if (Pelny) {
                // The step follows the outcome of its row, as it did when every call went alone.
                if (PostepWierszy && Procedura)
                    Procedura->PoOstatnim([this] { w.KrokPostepu(); });
                else if (PostepWierszy)
                    w.KrokPostepu();
                if (ZatwierdzPoWierszu(wierszy)) {
                    oproznij();
                    ZatwierdzTransakcje(tr, Etykieta);
                }
            }
        }
        oproznij();
        stat.CzasStrony = GetTickCount() - poczatek;
        stat.WierszyStrony = wierszy;
        stat.Wierszy += wierszy;
        if (!CzasDoKoncaStrony) stat.Czas += stat.CzasStrony;
        for (size_t i = 0; i < Licznikow; ++i) stat.Liczniki[i] += stat.LicznikiStrony[i];
        if (Pelny) {
            if (TransakcjaBezPytania || tr.active()) ZatwierdzTransakcje(tr, Etykieta);
            if (!w.Terminated()) PoStronie(stat);
        }
        if (CzasDoKoncaStrony) stat.Czas += static_cast<uint32_t>(GetTickCount() - poczatek);
        if (!Pelny || !DalszaStrona(wierszy)) return true;
    }
}

} // namespace zem
