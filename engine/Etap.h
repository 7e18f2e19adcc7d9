#pragma once

// The stage runner. Every import stage has the same skeleton: the before hook that may skip it,
// its title, the pages of its Optima statement, the Nemro transaction started when a row needs
// it and committed every so many rows, the counters of the procedure's outcome codes, the
// summary and rate lines, the progress, the two exception reports and the sorting of the cache
// it filled. TEtap holds that skeleton once; a stage derives from it and supplies only its
// statement, its row-to-record conversion with the send of the record, and its summary lines.
//
// The send of one record is split in two: TProcedura::Wyslij calls the procedure and gives back
// the outcome, ObsluzWynik turns an outcome into counters and log lines. Nothing else is done
// between the two, so that the calls can later be gathered and their outcomes handled row by
// row after they return.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// (setting RozmiarPaczki, 64 unless set; 1 sends each call at once). A record sent with a handler
// of its outcome waits in the batch; the batch goes when it is full or when Oproznij is called, and
// the outcomes are then handled row by row in order. A batch in which a call raises is undone
// by the database as a whole and sent again one call at a time, so that the failing row and
// those before it end exactly as single calls would.
class TProcedura {
public:
    // `poleId`: the output that carries the Nemro id, empty for a procedure that gives none;
    // `poleAkcji`: the one with the outcome code, empty for a procedure without one; `bajtAkcji`:
    // the outcome code is read as its lowest byte, as the stages that declare it so have always
    // done.
    TProcedura(TThOptimaImp& watek, fb::StoredProc& sp, std::string poleId,
               std::string poleAkcji = "OAKCJA", bool bajtAkcji = false);
    ~TProcedura();
    TProcedura(const TProcedura&) = delete;
    TProcedura& operator=(const TProcedura&) = delete;

    // Sets the inputs, executes, reads the outcome and the id, closes. What waits in the batch
    // is sent first.
    TOdpowiedz Wyslij(std::vector<TWejscie> wejscia);
    // Sends a record whose outcome `obsluz` handles, at once or when its batch returns.
    // Whatever sends the batch (a full batch, Oproznij, OproznijPaczki, an import on the spot)
    // runs the `przywroc` of its records: a stage that causes it while it fills its record
    // fills the record again afterwards.
    // `przywroc` puts the stage's record back as it was for this call; it runs before the
    // outcome is handled and before the call is sent again alone, so that the handler and a
    // failure report see this row.
    void Wyslij(std::vector<TWejscie> wejscia, std::function<void()> przywroc,
                std::function<void(const TOdpowiedz&)> obsluz);
    // Runs after the outcome of the last record sent, or now when none waits.
    void PoOstatnim(std::function<void()> f);
    // Sends what waits and handles its outcomes.
    void Oproznij();
    bool Czeka() const { return !czekajace_.empty(); }
    // The most calls per batch from now on; 1 turns batching off.
    void UstawPaczke(size_t rozmiar);

    fb::StoredProc& sp() { return sp_; }
    const std::string& nazwa() const;

private:
    struct TWpis {
        std::vector<Value> Wartosci;
        std::function<void()> Przywroc;
        std::function<void(const TOdpowiedz&)> Obsluz;
        std::vector<std::function<void()>> Potem;
    };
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
};

// The size of a batch of procedure calls as the settings give it (RozmiarPaczki, 64 unless set,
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
    uint64_t Czas = 0;
    long long WierszyStrony = 0;
    uint32_t CzasStrony = 0;
    std::vector<long long> Liczniki;
    std::vector<long long> LicznikiStrony;
};

// One import stage; derive, fill the description in the constructor, and call Wykonaj.
class TEtap {
public:
    explicit TEtap(TThOptimaImp& watek);
    virtual ~TEtap() = default;
    TEtap(const TEtap&) = delete;
    TEtap& operator=(const TEtap&) = delete;

    // Runs the stage: the hooks, the pages, the reports. Never throws.
    void Wykonaj();

protected:
    // The description of the stage.
    int Hak = -1;               // hook index; -1: the stage has no hooks
    std::string Tytul;          // its first log line; empty: none
    std::string Etykieta;       // the label of its transaction in the trace
    std::string Wciecie = " ";  // indent of the statement's opening lines
    std::string TytulZapytania; // the statement's title among its opening lines; empty: none
    // false: one object imported on the spot for another stage (no title, hooks, progress,
    // commits). Such an import works inside the calling stage's transaction. When it fails, the
    // transaction is rolled back: every row the calling stage sent since its last commit goes
    // with it, what it committed stays; the error is reported as the import's own "Wyjątek(1)"
    // and the run is terminated, so the caller must check Terminated before it sends the row
    // that needed the object.
    bool Pelny = true;
    int WierszyNaStrone = 0; // a full page asks for the next one; 0: one statement
    int WierszyNaZatwierdzenie = 2000;
    bool ZatwierdzNaKoncu = false; // commit what is open after the pass, even an interrupted one
    bool PodsumowaniePoPominieciu = false; // a skipping before hook still gives the summary
    bool HakPodOslona = false;     // a failing before hook is reported as the pass's own failure
    bool PustaLiniaNaKoncu = true; // the empty line after a pass that ran to its end
    bool TytulPrzedHakiem = false; // the title comes before the before hook, even a skipping one
    // Every row starts the transaction and every commit is made without asking whether it is
    // open, so the trace shows each row's start in the open transaction and each empty commit.
    bool TransakcjaBezPytania = false;
    // A row does not start the transaction: the stage starts it where a row sends something.
    bool TransakcjaPrzezEtap = false;
    // The statement opens quietly: no opening lines and no progress range of its rows.
    bool LinieOtwarcia = true;
    // A failure rolls the transaction back without asking whether it is open, so the trace shows
    // even the rollback of a closed one.
    bool WycofajBezPytania = false;
    int RodzajCache = -1; // the cache kind sorted after the pass; -1: none
    // Each row of a full pass is a step of the progress; false: the rows leave it where the
    // statement's opening set it (rows that only gather what the stage works on after them).
    bool PostepWierszy = true;
    // What stands between the help context and the message in the "Wyjątek(n)" report.
    std::string OdstepBledu = " - ";
    // A failure while a page is set and opened is the stage's own ("Wyjątek(2)", nothing rolled
    // back, nothing said of a row), not one of its rows.
    bool OtwarcieStronyJakEtap = false;
    // The pass's time (TStatystykaEtapu::Czas) runs on through each page's commit and its
    // PoStronie lines, as some stages have always timed it; the page's own time (CzasStrony)
    // ends with its last row either way.
    bool CzasDoKoncaStrony = false;
    size_t Licznikow = 0; // how many outcome counters the stage keeps

    // After the title, outside the transaction's guard: what the stage needs before its pages.
    virtual void Przygotuj() {}
    // Inside the guard, before the first page.
    virtual void PrzedStronami() {}
    // The statement of the pages; called for every page, after the previous one is closed.
    virtual odbc::Statement& Zapytanie() = 0;
    // Sets the statement's text and parameters for the next page. False: nothing to read (the
    // pass ends as if it had run).
    virtual bool UstawStrone(odbc::Statement& q) = 0;
    // After the statement of a page is open, before its first row.
    virtual void PoOtwarciu(const odbc::Statement&) {}
    // Before a row, once the run is known to go on: reset the stage's record.
    virtual void PrzedWierszem() {}
    // One row of a page: convert it, send the record, handle the outcome, remember where the
    // next page starts. False stops the pass as an interrupted one.
    virtual bool Wiersz(const odbc::Statement& q) = 0;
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
    // Whether the open page q is full, so that by default a next page follows.
    bool PelnaStrona(const odbc::Statement& q) const;
    // After a page of wierszy rows: whether the next page follows. By default a full page does.
    virtual bool DalszaStrona(long long wierszy) {
        return WierszyNaStrone != 0 && wierszy == WierszyNaStrone;
    }
    // After a row of a full pass that was not stopped (wierszy rows of the page so far): whether
    // to commit now. By default every WierszyNaZatwierdzenie rows.
    virtual bool ZatwierdzPoWierszu(long long wierszy);
    // When a failure met the pass, before its transaction is rolled back and the failure reported.
    virtual void PrzedWycofaniem() {}
    // When a failure met the pass, after the rollback, before the failure is reported.
    virtual void PrzedZgloszeniem() {}
    // After each page of a full pass that was not stopped.
    virtual void PoStronie(const TStatystykaEtapu&) {}
    // After the last page and its commit, when the pass was not stopped; false ends the stage
    // without its summary (the stage has terminated the run).
    virtual bool KoniecPrzebiegu() { return true; }
    // The summary lines, when the run was not terminated.
    virtual void Podsumowanie(const TStatystykaEtapu&) {}
    // The number of the failure report of the pass, "Wyjątek(n)": a stage whose parts have always
    // been reported under different numbers says which part failed.
    virtual int NumerWyjatku() const { return 1; }
    // The detail logged after "Wyjątek(1)": the record that was on its way, if any.
    virtual std::optional<std::string> OpisBledu() const { return std::nullopt; }
    // The Optima row a failure met, as the detailed log names it after "Wyjątek(1)": its id and
    // its number (code, symbol). Asked only when the failure came while a row was handled.
    struct TWierszOptimy {
        std::string Id;
        std::string Numer;
    };
    virtual std::optional<TWierszOptimy> WierszOptimy() const { return std::nullopt; }
    // The procedure the stage's rows go to, named in the same line; a full pass sends its
    // records to it in batches.
    TProcedura* Procedura = nullptr;

    TThOptimaImp& w;
    fb::Transaction& tr;
    TStatystykaEtapu stat;

private:
    class TNastepnaStrona;
    // True when the pages ran to their end.
    bool strony();
    // Sends the procedure's waiting batch; a failure in it is a failure of one of its rows.
    void oproznij();
    bool wWierszu_ = false;
    bool otwieranie_ = false;
};

} // namespace zem
