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
    // A first full run of a tenth of the benchmark's medium company through a server made 2 895
    // round trips with 64 calls a batch and 2 480 with 128, in about the same time embedded.
    // The limits of a statement's text and messages hold the import procedures with the most
    // inputs to fewer calls a statement (about 55-100 at medium); stock goes up to 128.
    int n = 1;
    if (!tryStrToInt(trim(Settings::instance().get("RozmiarPaczki", "128")), n) || n < 1) n = 1;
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

std::vector<Value> TProcedura::wartosci(std::vector<TWejscie> wejscia) {
    if (rozmiar_ > 1 && !paczka_) {
        paczka_ = std::make_unique<fb::ProcBatch>(sp_, rozmiar_);
        try {
            paczka_->capacity();
        } catch (const fb::Error&) {
            // A procedure whose parameters a block cannot declare goes one call at a time.
            paczka_.reset();
            rozmiar_ = 1;
        }
    }
    // A call that goes alone goes after what waits, and is checked only then, as alone.
    if (rozmiar_ <= 1) Oproznij();
    watek_.SprawdzWejscia(sp_, wejscia);
    std::vector<Value> w;
    w.reserve(wejscia.size());
    for (auto& we : wejscia) w.push_back(std::move(we.Wartosc));
    return w;
}

void TProcedura::dodaj(TWpis wpis, std::vector<Value> wartosci) {
    if (czekajace_.empty()) czekajace.push_back(this);
    czekajace_.push_back(wpis);
    if (wpis.Rodzaj != TWpis::Wywolanie) return;
    wartosci_.push_back(std::move(wartosci));
    if (rozmiar_ <= 1 || wartosci_.size() >= paczka_->capacity()) Oproznij();
}

void TProcedura::KrokPostepu() {
    if (czekajace_.empty())
        watek_.KrokPostepu();
    else
        ++czekajace_.back().Krokow;
}

void TProcedura::Oproznij() {
    if (czekajace_.empty()) return;
    // Taken out first: whatever happens below, nothing of it is sent twice.
    std::vector<TWpis> wpisy = std::move(czekajace_);
    std::vector<std::vector<Value>> wejscia = std::move(wartosci_);
    czekajace_.clear();
    wartosci_.clear();
    wypisz(this);
    przejmij();
    // The rows with a call, in order. The rows after a call take their turns right after its
    // own, as what followed a call sent alone came after its outcome.
    std::vector<size_t> wywolania;
    wywolania.reserve(wejscia.size());
    for (size_t i = 0; i < wpisy.size(); ++i)
        if (wpisy[i].Rodzaj == TWpis::Wywolanie) wywolania.push_back(i);
    size_t biezacy = wpisy.size(); // the row whose call or turn it is
    auto tura = [&](size_t k, const TOdpowiedz& o) {
        size_t i = wywolania[k];
        biezacy = i;
        wTurze(wpisy[i], &o);
        for (;;) {
            for (uint32_t s = 0; s < wpisy[i].Krokow; ++s) watek_.KrokPostepu();
            if (++i == wpisy.size() || wpisy[i].Rodzaj == TWpis::Wywolanie) break;
            biezacy = i;
            wTurze(wpisy[i], nullptr);
        }
    };
    auto sam = [&](size_t k) {
        biezacy = wywolania[k];
        tura(k, wyslijJeden(std::move(wejscia[k])));
    };
    try {
        // As many statements as the calls' texts need; each is undone as a whole when one of its
        // calls raises, the statements before it stay done and handled, as earlier batches are.
        for (size_t od = 0; od < wejscia.size();) {
            const size_t n = wejscia.size() - od == 1 ? 1 : paczka_->nextBlock(wejscia, od);
            if (n == 1) {
                sam(od++);
                continue;
            }
            std::vector<std::vector<Value>> wyjscia;
            try {
                wyjscia = paczka_->executeBlock(wejscia, od, n);
            } catch (const fb::Error& e) {
                // A conflict with another transaction belongs to that moment, not to the calls:
                // sent again after the other transaction has ended, the call that met it could
                // pass and overwrite what the other one committed, where alone it would have
                // failed. The batch fails as that call would have; the report names the batch's
                // first row, since which of its calls met the conflict is not known.
                if (e.conflict()) {
                    biezacy = wywolania[od];
                    throw;
                }
                // The database undid the whole statement: its calls go again one by one, and the
                // one that raises raises as it would have alone.
                for (size_t k = od; k < od + n; ++k) sam(k);
                od += n;
                continue;
            }
            for (size_t k = 0; k < n; ++k) tura(od + k, odpowiedz(wyjscia[k]));
            od += n;
        }
    } catch (...) {
        if (biezacy < wpisy.size()) nieudany(wpisy[biezacy]);
        throw;
    }
}

TEtap::TEtap(TThOptimaImp& watek, const TOpisEtapu& opis)
    : Opis(opis), w(watek), tr(watek.dmZem.Transaction) {
    Wyglad.Tytul = std::string(opis.Tytul);
}

bool TEtap::bezPytania() const {
    return Transakcja.Rodzaj == TTransakcja::KazdyWiersz ||
           Transakcja.Rodzaj == TTransakcja::PrzezEtapZatwierdzanaBezPytania;
}

void TEtap::Wykonaj() {
    pelny_ = true;
    const bool hak = !Opis.SufiksHaka.empty();
    const bool tytul = !Wyglad.Tytul.empty();
    try {
        bool pominiety = false, doKonca = false;
        auto poczatek = [&] {
            if (hak && (w.WykonajBefore(Opis.SufiksHaka).first & 1)) {
                pominiety = true;
                return;
            }
            if (tytul && !Wyglad.TytulPrzedHakiem) w.Loguj(Wyglad.Tytul);
            Przygotuj();
        };
        if (tytul && Wyglad.TytulPrzedHakiem) w.Loguj(Wyglad.Tytul);
        stat.Liczniki.assign(Licznikow, 0);
        if (!Transakcja.OdHaka) poczatek();
        if (pominiety && !Wyglad.PodsumowaniePoPominieciu) return;
        if (!pominiety) {
            try {
                if (Transakcja.OdHaka) poczatek();
                if (!pominiety) doKonca = strony() && KoniecPrzebiegu();
            } catch (const std::exception& e) {
                zglos(e);
            }
            if (pominiety) return;
        }
        if (Transakcja.Rodzaj == TTransakcja::PrzezWierszZatwierdzanaNaKoncu && tr.active())
            ZatwierdzTransakcje(tr, Transakcja.Etykieta);
        if (!w.Terminated()) {
            if (hak) w.WykonajAfter(Opis.SufiksHaka);
            Podsumowanie(stat);
        }
        if (doKonca && Wyglad.PustaLiniaNaKoncu) w.Loguj("");
    } catch (const std::exception& e) {
        zglosBladEtapu(e);
    }
}

void TEtap::ImportujNaMiejscu() {
    pelny_ = false;
    try {
        stat.Liczniki.assign(Licznikow, 0);
        if (!Transakcja.OdHaka) Przygotuj();
        try {
            if (Transakcja.OdHaka) Przygotuj();
            strony();
        } catch (const std::exception& e) {
            zglos(e);
        }
    } catch (const std::exception& e) {
        zglosBladEtapu(e);
    }
}

void TEtap::zglos(const std::exception& e) {
    // Left to the handler of the stage's own failures.
    if (bladEtapu_) throw;
    TBlad b = PrzyBledzie();
    if (Transakcja.Rodzaj == TTransakcja::PrzezEtapWycofywanaBezPytania || tr.active())
        WycofajTransakcje(tr, Transakcja.Etykieta);
    w.ZglosBlad(fmt::format("Wyjątek({}): {}{}{}", b.Numer, KontekstPomocy(e), b.Odstep, e.what()));
    if (b.Opis) w.LogujSzczegoly(*b.Opis);
    // The controller gets the report as it always did; the detailed log also says which row and
    // which procedure it was.
    if (wWierszu_ && b.Wiersz)
        w.LogujSzczegoly(fmt::format("Wiersz Optimy: id {}, numer {}; procedura {}", b.Wiersz->Id,
                                     b.Wiersz->Numer, Procedura ? Procedura->nazwa() : ""));
    w.Terminate();
}

void TEtap::zglosBladEtapu(const std::exception& e) {
    w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
    w.Terminate();
}

bool TEtap::PelnaStrona(const odbc::Statement& q) const {
    return Strony.WierszyNaStrone != 0 &&
           q.recordCount() == static_cast<size_t>(Strony.WierszyNaStrone);
}

void TEtap::JakoBladEtapu(const std::function<void()>& f) {
    bladEtapu_ = true;
    f();
    bladEtapu_ = false;
}

void TEtap::OtworzStrone(odbc::Statement& q, const std::function<void()>& otworz) {
    if (pelny_)
        w.OtworzZapytanie(q, "", Wyglad.Wciecie, otworz);
    else
        otworz();
}

bool TEtap::ZatwierdzPoWierszu(long long wierszy) {
    return wierszy % kWierszyNaZatwierdzenie == 0 && (bezPytania() || tr.active());
}

void TEtap::oproznij() {
    if (!Procedura || !Procedura->Czeka()) return;
    wWierszu_ = true;
    Procedura->Oproznij();
    wWierszu_ = false;
}

bool TEtap::strony() {
    const bool przezEtap = Transakcja.Rodzaj == TTransakcja::PrzezEtap ||
                           Transakcja.Rodzaj == TTransakcja::PrzezEtapZatwierdzanaBezPytania ||
                           Transakcja.Rodzaj == TTransakcja::PrzezEtapWycofywanaBezPytania;
    // One object imported on the spot is wanted at once; only a full pass gathers its calls.
    if (Procedura) Procedura->UstawPaczke(pelny_ ? RozmiarPaczki() : 1);
    PrzedStronami();
    TNastepnaStrona naprzod(w);
    for (;;) {
        odbc::Statement& q = Zapytanie();
        q.close();
        const bool jestStrona = UstawStrone(q);
        if (jestStrona)
            OtworzStrone(q, [&] {
                if (!naprzod.Odbierz(q)) q.open();
            });
        if (!jestStrona) return true;
        PoOtwarciu(q);
        // One object imported on the spot reads one page.
        if (pelny_)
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
            if (!przezEtap && (bezPytania() || !tr.active()))
                RozpocznijTransakcje(tr, Transakcja.Etykieta);
            ++wierszy;
            wWierszu_ = true;
            if (!Wiersz(q)) {
                oproznij();
                return false;
            }
            wWierszu_ = false;
            q.next();
            if (pelny_) {
                // The step follows the outcome of its row, as it did when every call went alone.
                if (Strony.PostepWierszy && Procedura)
                    Procedura->KrokPostepu();
                else if (Strony.PostepWierszy)
                    w.KrokPostepu();
                if (ZatwierdzPoWierszu(wierszy)) {
                    oproznij();
                    ZatwierdzTransakcje(tr, Transakcja.Etykieta);
                }
            }
        }
        oproznij();
        stat.CzasStrony = GetTickCount() - poczatek;
        stat.WierszyStrony = wierszy;
        stat.Wierszy += wierszy;
        stat.Czas += stat.CzasStrony;
        for (size_t i = 0; i < Licznikow; ++i) stat.Liczniki[i] += stat.LicznikiStrony[i];
        if (pelny_ && (bezPytania() || tr.active())) ZatwierdzTransakcje(tr, Transakcja.Etykieta);
        stat.CzasStronyZZatwierdzeniem = GetTickCount() - poczatek;
        stat.CzasZZatwierdzeniem += stat.CzasStronyZZatwierdzeniem;
        if (pelny_ && !w.Terminated()) PoStronie(stat);
        if (!pelny_ || !DalszaStrona(wierszy)) return true;
    }
}

} // namespace zem
