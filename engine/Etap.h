#pragma once

// The stage runner. Every import stage has the same skeleton: the before hook that may skip it,
// its title, the pages of its Optima statement, the Nemro transaction started when a row needs
// it and committed every so many rows, the counters of the procedure's outcome codes, the
// summary and rate lines, the progress and the two exception reports. TEtap holds that skeleton
// once; a stage derives from it and describes only itself (see TEtap).
//
// A row's call and its outcome are apart: the stage gives the call with its record
// (TProceduraRekordow), and in the row's turn gets the record back with the outcome
// (TEtapRekordow::Wynik), which ObsluzWynik turns into counters and log lines. So the calls of a
// pass are gathered in batches while the stage goes on filling its next record.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EtapyImportu.h"
#include "engine/FppCS_Unit.h"
#include "platform/base/Value.h"

namespace zem {

class TThOptimaImp;
namespace fb {
class ProcBatch;
class StoredProc;
class Transaction;
} // namespace fb
namespace odbc {
class Statement;
} // namespace odbc

// The help-context number of an exception as the reports print it: 0 unless it is ours.
int KontekstPomocy(const std::exception& e);

// How a stage rounds its rows-per-second figure; the stages have always differed here and
// their logs keep doing so.
enum class Zaokraglenie {
    DoParzystej, // halves go to the even neighbour
    OdZera,      // halves go away from zero
};

// Rows per second of `wierszy` rows in `ms` milliseconds (ms must not be 0).
long long Tempo(long long wierszy, uint64_t ms, Zaokraglenie z);

// What an import procedure answered for one record: its outcome code (OAKCJA) and the Nemro id.
struct TOdpowiedz {
    int Akcja = -1;
    int Id = -1;
};

// One input of a procedure: its declared name and its value.
struct TWejscie {
    std::string_view Nazwa;
    Value Wartosc;
};

// An import procedure with the names of its inputs. The names are checked against the
// procedure's declared inputs the first time in a run (a missing, extra or misplaced name is an
// error that names the procedure); then the values are bound by position.
//
// Through a network every call is a round trip, so the calls of a full pass go in batches
// (setting RozmiarPaczki, 128 unless set; 1 sends each call at once). The rows of a stage wait in
// the batch in their order, each with what its turn needs (see TProceduraRekordow): the batch
// goes when it is full or when Oproznij is called, and the rows then take their turns one by one.
// A batch in which a call raises is undone by the database as a whole and sent again one call at
// a time, so that the failing row and those before it end exactly as single calls would.
class TProcedura {
public:
    // `poleId`: the output that carries the Nemro id, empty for a procedure that gives none;
    // `poleAkcji`: the one with the outcome code, empty for a procedure without one; `bajtAkcji`:
    // the outcome code is read as its lowest byte, as the stages that declare it so have always
    // done.
    TProcedura(TThOptimaImp& watek, fb::StoredProc& sp, std::string poleId,
               std::string poleAkcji = "OAKCJA", bool bajtAkcji = false);
    virtual ~TProcedura();
    TProcedura(const TProcedura&) = delete;
    TProcedura& operator=(const TProcedura&) = delete;

    // Sets the inputs, executes, reads the outcome and the id, closes. What waits in the batch
    // is sent first.
    TOdpowiedz Wyslij(std::vector<TWejscie> wejscia);
    // A step of the progress in the turn of the last row that waits, or now when none waits:
    // the step follows its row's outcome, as it did when every call went alone.
    void KrokPostepu();
    // Sends what waits and gives its rows their turns.
    void Oproznij();
    bool Czeka() const { return !czekajace_.empty(); }
    // The most calls per batch from now on; 1 turns batching off.
    void UstawPaczke(size_t rozmiar);

    fb::StoredProc& sp() { return sp_; }
    const std::string& nazwa() const;

protected:
    // A row waiting for its turn: a call with its record, a record without a call, or a mark the
    // stage left there; and the steps of the progress that follow it. The records are the typed
    // procedure's; Rekord is the place of this row's.
    struct TWpis {
        enum TRodzaj : uint8_t { Wywolanie, Rekord, Znak };
        TRodzaj Rodzaj = Wywolanie;
        uint32_t Krokow = 0;
        size_t Numer = 0; // the record's place, or the stage's mark
    };
    // The values of a call, its inputs checked, ready for dodaj.
    std::vector<Value> wartosci(std::vector<TWejscie> wejscia);
    // Puts a row in the batch (a call with its values), and sends the batch when it is full or
    // batches are off. A row without a call is given only while something waits.
    void dodaj(TWpis wpis, std::vector<Value> wartosci = {});
    // The typed procedure's part: the records of the rows that wait go with the batch being sent
    // (przejmij), a row takes its turn (wTurze), the row whose call or turn failed keeps its
    // record for the failure report (nieudany).
    virtual void przejmij() {}
    virtual void wTurze(const TWpis&, const TOdpowiedz*) {}
    virtual void nieudany(const TWpis&) {}

private:
    TOdpowiedz wyslijJeden(std::vector<Value> wartosci);
    TOdpowiedz odpowiedz(const std::vector<Value>& wyjscia);

    TThOptimaImp& watek_;
    fb::StoredProc& sp_;
    std::string poleId_;
    std::string poleAkcji_;
    bool bajtAkcji_;
    size_t rozmiar_ = 1;
    std::unique_ptr<fb::ProcBatch> paczka_;
    std::vector<TWpis> czekajace_;
    std::vector<std::vector<Value>> wartosci_; // the calls of the rows that wait, in order
};

// A procedure whose rows carry the stage's record of type R: each row keeps its record as it
// was when the row was given, and in the row's turn the record goes to `wynik` with the row's
// outcome (nullptr for a row without a call), a mark to `znak`. A stage that meanwhile fills its
// next record, or imports on the spot what makes the batch go, keeps what it is filling.
template <class R> class TProceduraRekordow : public TProcedura {
public:
    using TWynikWiersza = std::function<void(const R&, const TOdpowiedz*)>;
    using TZnak = std::function<void(int)>;

    TProceduraRekordow(TThOptimaImp& watek, fb::StoredProc& sp, std::string poleId,
                       std::string poleAkcji, bool bajtAkcji, TWynikWiersza wynik, TZnak znak)
        : TProcedura(watek, sp, std::move(poleId), std::move(poleAkcji), bajtAkcji),
          wynik_(std::move(wynik)), znak_(std::move(znak)) {}

    // Sends the call of a row with its record: at once, or when its batch goes.
    void Wyslij(std::vector<TWejscie> wejscia, R rekord) {
        nieudany_.reset();
        auto w = wartosci(std::move(wejscia));
        rekordy_.push_back(std::move(rekord));
        dodaj({TWpis::Wywolanie, 0, rekordy_.size() - 1}, std::move(w));
    }
    // A row that calls nothing: its record goes to `wynik` without an outcome in its turn, now
    // when nothing waits.
    void Dolacz(R rekord) {
        if (!Czeka()) return wynik_(rekord, nullptr);
        rekordy_.push_back(std::move(rekord));
        dodaj({TWpis::Rekord, 0, rekordy_.size() - 1});
    }
    // A mark of the stage: `znak` gets it in its turn, now when nothing waits.
    void Zaznacz(int znak) {
        if (!Czeka()) return znak_(znak);
        dodaj({TWpis::Znak, 0, static_cast<size_t>(znak)});
    }
    // The record of the row whose call or outcome failed last; nullptr when a failure met no
    // row's call.
    const R* Nieudany() const { return nieudany_ ? &*nieudany_ : nullptr; }

private:
    void przejmij() override {
        wysylane_ = std::move(rekordy_);
        rekordy_.clear();
        nieudany_.reset();
    }
    void wTurze(const TWpis& w, const TOdpowiedz* odp) override {
        if (w.Rodzaj == TWpis::Znak)
            znak_(static_cast<int>(w.Numer));
        else
            wynik_(wysylane_[w.Numer], odp);
    }
    void nieudany(const TWpis& w) override {
        if (w.Rodzaj == TWpis::Wywolanie) nieudany_ = std::move(wysylane_[w.Numer]);
    }

    TWynikWiersza wynik_;
    TZnak znak_;
    std::vector<R> rekordy_;  // of the rows that wait
    std::vector<R> wysylane_; // of the batch being sent
    std::optional<R> nieudany_;
};

// The size of a batch of procedure calls as the settings give it (RozmiarPaczki, 128 unless set,
// at least 1).
size_t RozmiarPaczki();
// Sends every batch that waits in this thread: before anything reads what they would write.
void OproznijPaczki();

// A field of the last row of an open page, for a stage that sets its next page from it; the
// page stands on its first row afterwards.
Value PoleOstatniegoWiersza(odbc::Statement& q, std::string_view pole);

// The table of a procedure's outcome codes, one row per code the stage reacts to: the counter
// it adds to (-1 none), the detailed log line and the rejected-record line (an empty text: no
// line). Codes missing from the table are counted nowhere and logged nowhere.
template <class R> struct TWynik {
    int Akcja;
    int Licznik;
    std::string (*Szczegoly)(const R&, const TOdpowiedz&);
    std::string (*Odrzut)(const R&, const TOdpowiedz&);
};

// Counts the outcome and writes its lines (detail first, then the rejection). Returns the
// table's row, or nullptr for a code the table does not know.
template <class R>
const TWynik<R>* ObsluzWynik(TFppCS& log, std::span<const TWynik<R>> tabela,
                             std::vector<long long>& liczniki, const R& rekord,
                             const TOdpowiedz& odp) {
    for (const auto& w : tabela) {
        if (w.Akcja != odp.Akcja) continue;
        if (w.Licznik >= 0) ++liczniki[static_cast<size_t>(w.Licznik)];
        if (w.Szczegoly) {
            std::string s = w.Szczegoly(rekord, odp);
            if (!s.empty()) log.LogujSzczegoly(s);
        }
        if (w.Odrzut) {
            std::string s = w.Odrzut(rekord, odp);
            if (!s.empty()) log.LogujOdrzut(s);
        }
        return &w;
    }
    return nullptr;
}

// What the pages of a pass came to: the finished pages' rows and milliseconds, the last page's,
// and the outcome counters of the last page and of the pass.
struct TStatystykaEtapu {
    long long Wierszy = 0;
    // The pages' rows, each page timed from its opening to its last row.
    uint64_t Czas = 0;
    // The same pages timed on through each page's commit, as some stages have always timed
    // their pass.
    uint64_t CzasZZatwierdzeniem = 0;
    long long WierszyStrony = 0;
    uint32_t CzasStrony = 0;
    uint32_t CzasStronyZZatwierdzeniem = 0;
    std::vector<long long> Liczniki;
    std::vector<long long> LicznikiStrony;
};

// Rows a full pass sends between two commits.
inline constexpr long long kWierszyNaZatwierdzenie = 2000;

// How a stage's transaction is started and ended. Where a rule says "without asking", the commit
// or rollback is made whether or not the transaction is open, so that the trace file shows it.
enum class TTransakcja {
    // A row starts it when none is open; commits (every kWierszyNaZatwierdzenie rows, after each
    // page) and the rollback of a failure are made when it is open.
    PrzezWiersz,
    // As PrzezWiersz, and what is open after the pass is committed, even after an interruption.
    PrzezWierszZatwierdzanaNaKoncu,
    // Every row starts it and every commit is made without asking.
    KazdyWiersz,
    // Rows do not start it: the stage starts it where a row sends something.
    PrzezEtap,
    // As PrzezEtap, and every commit is made without asking.
    PrzezEtapZatwierdzanaBezPytania,
    // As PrzezEtap, and a failure rolls back without asking.
    PrzezEtapWycofywanaBezPytania,
};

// The transaction policy: the rule above, the label the trace file gives it, and where its guard
// begins: `OdHaka` puts the before hook and Przygotuj under it, so that their failure is
// reported (and rolled back) as the pass's own.
struct TPolitykaTransakcji {
    TTransakcja Rodzaj = TTransakcja::PrzezWiersz;
    std::string Etykieta;
    bool OdHaka = false;
};

// How a stage's log looks.
struct TWyglad {
    std::string Tytul;             // the first log line; the table's title unless set
    bool TytulPrzedHakiem = false; // the title comes before the before hook, even a skipping one
    std::string Wciecie = " ";     // indent of the statement's opening lines
    bool PodsumowaniePoPominieciu = false; // a skipping before hook still gives the summary
    bool PustaLiniaNaKoncu = true;         // the empty line after a pass that ran to its end
};

// How a stage's pages advance.
struct TStrony {
    int WierszyNaStrone = 0; // a full page asks for the next one; 0: one statement
    // Each row of a full pass is a step of the progress; false: the rows leave it where the
    // statement's opening set it (rows that only gather what the stage works on after them).
    bool PostepWierszy = true;
};

// What the failure report of a pass says beyond the failure itself.
struct TBlad {
    // "Wyjątek(n)": a stage whose parts have always been reported under different numbers says
    // which part failed.
    int Numer = 1;
    // What stands between the help context and the message.
    std::string Odstep = " - ";
    // The detail logged after the report: the record that was on its way, if any.
    std::optional<std::string> Opis;
    // The Optima row the failure met (its id and its number: code, symbol), named in the
    // detailed log; asked only when the failure came while a row was handled.
    struct TWierszOptimy {
        std::string Id;
        std::string Numer;
    };
    std::optional<TWierszOptimy> Wiersz;
};

// One import stage. A stage is its row in the table of stages, its statement (Zapytanie,
// UstawStrone and what it needs around them), its record (PrzedWierszem, Wiersz), the inputs of
// its procedure and its outcome table; beside those it states only where it differs from the
// runner's defaults, in the three policies (Transakcja, Wyglad, Strony) and in seven steps it
// may override (Przygotuj, PrzedStronami, ZatwierdzPoWierszu, PoStronie, KoniecPrzebiegu,
// Podsumowanie, PrzyBledzie).
class TEtap {
public:
    TEtap(TThOptimaImp& watek, const TOpisEtapu& opis);
    virtual ~TEtap() = default;
    TEtap(const TEtap&) = delete;
    TEtap& operator=(const TEtap&) = delete;

    // The full pass: the hooks, the title, the pages with their commits and progress, the
    // summary. Never throws.
    void Wykonaj();
    // One object imported on the spot for another stage: no title, hooks, progress, commits or
    // summary, one page, each call sent at once. It works inside the calling stage's
    // transaction. When it fails, the transaction is rolled back: every row the calling stage
    // sent since its last commit goes with it, what it committed stays; the error is reported
    // as the import's own "Wyjątek(1)" and the run is terminated, so the caller must check
    // Terminated before it sends the row that needed the object. Never throws.
    void ImportujNaMiejscu();

protected:
    // The policies.
    TPolitykaTransakcji Transakcja;
    TWyglad Wyglad;
    TStrony Strony;

    // The statement.
    // The statement of the pages; called for every page, after the previous one is closed.
    virtual odbc::Statement& Zapytanie() = 0;
    // Sets the statement's text and parameters for the next page. False: nothing to read (the
    // pass ends as if it had run).
    virtual bool UstawStrone(odbc::Statement& q) = 0;
    // Opens the page with `otworz`; by default with its opening lines (time, row count) and the
    // progress range of its rows in a full pass.
    virtual void OtworzStrone(odbc::Statement& q, const std::function<void()>& otworz);
    // After the statement of a page is open, before its first row.
    virtual void PoOtwarciu(const odbc::Statement&) {}
    // Reading ahead: sets `nastepna` to the statement of the page after this open one (text and
    // values) as UstawStrone will set it once this page's rows are handled, so that the next
    // page is read on a second connection meanwhile. It may move about the page. Used only when
    // UstawStrone then asks for exactly that statement. False: no page follows, or the stage
    // cannot tell.
    virtual bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) {
        (void)strona;
        (void)nastepna;
        return false;
    }
    // After a page of wierszy rows: whether the next page follows. By default a full page does.
    virtual bool DalszaStrona(long long wierszy) {
        return Strony.WierszyNaStrone != 0 && wierszy == Strony.WierszyNaStrone;
    }
    // Whether the open page q is full, so that by default a next page follows.
    bool PelnaStrona(const odbc::Statement& q) const;
    // Runs f, the setting or opening of a page, so that its failure is the stage's own
    // ("Wyjątek(2)", nothing rolled back, nothing said of a row), not one of its rows.
    void JakoBladEtapu(const std::function<void()>& f);

    // The record.
    // Before a row, once the run is known to go on: reset the stage's record.
    virtual void PrzedWierszem() {}
    // One row of a page: convert it, send the record, handle the outcome, remember where the
    // next page starts. False stops the pass as an interrupted one.
    virtual bool Wiersz(const odbc::Statement& q) = 0;
    // The procedure the stage's rows go to, named in the failure's detail; a full pass sends
    // its records to it in batches.
    TProcedura* Procedura = nullptr;
    size_t Licznikow = 0; // how many outcome counters the stage keeps

    // The steps a stage may override.
    // After the title, outside the transaction's guard (unless Transakcja.OdHaka): what the
    // stage needs before its pages.
    virtual void Przygotuj() {}
    // Inside the guard, before the first page.
    virtual void PrzedStronami() {}
    // After a row of a full pass that was not stopped (wierszy rows of the page so far): whether
    // to commit now. By default every kWierszyNaZatwierdzenie rows.
    virtual bool ZatwierdzPoWierszu(long long wierszy);
    // After each page of a full pass that was not stopped.
    virtual void PoStronie(const TStatystykaEtapu&) {}
    // After the last page and its commit, when the pass was not stopped; false ends the stage
    // without its summary (the stage has terminated the run).
    virtual bool KoniecPrzebiegu() { return true; }
    // The summary lines, when the run was not terminated.
    virtual void Podsumowanie(const TStatystykaEtapu&) {}
    // When a failure met the pass, before its transaction is rolled back and the failure
    // reported: what the stage has to say or do then, and what the report says.
    virtual TBlad PrzyBledzie() { return {}; }

    const TOpisEtapu& Opis;
    TThOptimaImp& w;
    fb::Transaction& tr;
    TStatystykaEtapu stat;

private:
    class TNastepnaStrona;
    // The failure of a row or of the pass: "Wyjątek(1)" after the rollback, unless it is the
    // stage's own.
    void zglos(const std::exception& e);
    // The stage's own failure: "Wyjątek(2)", nothing rolled back.
    void zglosBladEtapu(const std::exception& e);
    // True when the pages ran to their end.
    bool strony();
    // Sends the procedure's waiting batch; a failure in it is a failure of one of its rows.
    void oproznij();
    bool bezPytania() const;
    bool pelny_ = true;
    bool wWierszu_ = false;
    bool bladEtapu_ = false;
};

// A stage whose rows go to one procedure, each with its record of type R. The stage gives a row's
// call with Wiersze.Wyslij (or a row without one with Dolacz, a mark with Zaznacz) and handles
// the row in its turn in Wynik, from the record the row carries; a failure's report gets the
// record of the row it met.
template <class R> class TEtapRekordow : public TEtap {
protected:
    TEtapRekordow(TThOptimaImp& watek, const TOpisEtapu& opis, fb::StoredProc& sp,
                  std::string poleId, std::string poleAkcji = "OAKCJA", bool bajtAkcji = false)
        : TEtap(watek, opis),
          Wiersze(
              watek, sp, std::move(poleId), std::move(poleAkcji), bajtAkcji,
              [this](const R& rekord, const TOdpowiedz* odp) { Wynik(rekord, odp); },
              [this](int znak) { Znak(znak); }) {
        Procedura = &Wiersze;
    }

    // A row's turn: its record and its outcome (nullptr: a row without a call).
    virtual void Wynik(const R& rekord, const TOdpowiedz* odp) = 0;
    // The turn of a mark the stage left among its rows.
    virtual void Znak(int) {}
    // As TEtap::PrzyBledzie, with the record of the row whose call or outcome failed; nullptr
    // when the failure met none (the stage names the row it was on).
    virtual TBlad PrzyBledzie(const R* rekord) {
        (void)rekord;
        return {};
    }

    TProceduraRekordow<R> Wiersze;

private:
    TBlad PrzyBledzie() final { return PrzyBledzie(Wiersze.Nieudany()); }
};

} // namespace zem
