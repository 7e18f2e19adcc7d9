#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "engine/Etap.h"
#include "engine/FppCS_Unit.h"
#include "engine/ImportCache.h"
#include "platform/odbc/Odbc.h"

namespace zem {

class TDMZem;

// One import run: a thread that writes the run header, tests the Optima connection, finds the
// server's version, calls the whole-run "before" hook and runs the stages that the run mode and
// the options select, then hands the end of the run over to the main thread.
class TThOptimaImp : public TFppCS, public std::enable_shared_from_this<TThOptimaImp> {
public:
    using DoWatkuGlownego = std::function<void(std::function<void()>)>;

    TThOptimaImp(int trybUruchomienia, uint32_t oknoSterujace,
                 std::shared_ptr<KanalSterownika> kanal, TDMZem& dmZem, odbc::Database& dbOptima,
                 odbc::Database& dbOptimaKonf);
    ~TThOptimaImp() override;

    // Starts the thread; when it is done, PoZakonczeniu runs through the given hand-over into
    // the main thread. A run that shows no sign of life (no report, no row) for
    // LimitBezOdpowiedzi seconds waits on a server that no longer answers, inside a database
    // client that has no limit of its own: it is given up, with an error report and the end of
    // the run as usual, and its thread is left behind.
    void Resume(DoWatkuGlownego doWatkuGlownego);
    // The setting LimitBezOdpowiedzi (seconds, 3600 unless set; 0 or less: no limit).
    static int LimitBezOdpowiedzi();
    bool Started() const { return watek_.joinable(); }

    void Execute();
    void PoZakonczeniu();

    // Services of the stages.
    void OtworzZapytanie(odbc::Statement& q, const std::string& tytul, const std::string& wciecie);
    std::pair<int, std::string> WykonajBefore(int indeks);
    std::pair<int, std::string> WykonajAfter(int indeks);
    void LogDebug(const std::string& tekst);
    // Checks once per run and procedure that the inputs a stage names are the procedure's
    // declared inputs in their order; a difference is an error that names the procedure.
    void SprawdzWejscia(fb::StoredProc& sp, std::span<const TWejscie> wejscia);

    // The stages; each lives in its own file under stages/.
    void ImportujMagazyny();
    void KojarzOperatorow();
    void OznaczArchiwalneTowary();
    int ImportujTowary(int idTowaru);
    void ImportujZdjeciaOpisy();
    void ImportujStanyMagazynowe();
    int ImportujKontrahentow(int idKontrahenta);
    void OznaczArchiwalnychKontrahentow();
    void ImportujKontakty();
    void UsunFakturyUsunietychKontrahentow();
    void ImportujNaglowkiFaktur();
    void ImportujPozycjeFaktur();
    void ImportujWplatyFaktur();
    void KontrolujWplaty();
    void UsunSkasowaneFaktury();
    void UsunUsunietePozycje();
    void ImportujNaglowkiDokMag();
    void ImportujPozycjeDokMag();

    // Warehouses, goods and stock levels.
    // A run whose warehouses stage did not run (goods only) gets its warehouse list here: the
    // active Optima warehouses that MagazynDef selects, read without writing to Nemro. Nothing
    // happens when the list exists.
    void ZapewnijMagazyny();
    // The warehouse and stock passes share one query; the goods stage has its own, so that a
    // single-goods import in the middle of another stage leaves that stage's rows alone and
    // keeps its statement prepared from one goods item to the next.
    std::unique_ptr<odbc::Statement> ZapytanieMagazynow;
    std::unique_ptr<odbc::Statement> ZapytanieTowarow;

    TDMZem& dmZem;
    odbc::Database& dbOptima;
    odbc::Database& dbOptimaKonf;
    TImportCache Cache;
    std::unique_ptr<TMagazyny> Magazyny;
    std::unique_ptr<TStringFloatCache> SumyWplat;
    DateTime DataOdImportu = 0;
    // General-purpose queries on the company database, and the operators query on the
    // configuration database (only when it is in use).
    std::array<std::unique_ptr<odbc::Statement>, 5> Zapytania;
    std::unique_ptr<odbc::Statement> ZapytanieOperatorzy;
    bool DebugImportu = false;
    bool InnyImportTrwa = false;
    // Working field of the invoice headers stage.
    int OstatniaFaktura = -1;
    // Contractors: the stage's own query on the company database, so that a single-contractor
    // import in the middle of a document stage leaves that stage's queries alone and keeps its
    // own statement prepared from one lookup to the next.
    std::unique_ptr<odbc::Statement> ZapytanieKontrahentow;
    // Warehouse documents: the highest Optima document the header stage read, which bounds the
    // line stage; and the one query of the three document stages, their own because the single
    // contractor and goods imports they call run between their rows.
    int MaxIdDokMag = 0;
    std::unique_ptr<odbc::Statement> ZapytanieDokMag;
    // Invoices: what the header stage leaves for the lines, payments and removal stages (the
    // highest Optima document it read, the Nemro default contractor of receipts, -1 without
    // one), and the invoice stages' own queries, kept apart from the single contractor and
    // goods imports they call between their rows.
    int MaxIdFaktury = 0;
    int IdKontrahentaParagonow = -1;
    std::unique_ptr<odbc::Statement> ZapytanieFaktur;
    std::unique_ptr<odbc::Statement> ZapytanieSumWplat;

private:
    std::pair<int, std::string> wykonajHak(const char* rodzaj, const char* slowo, int indeks);
    bool etap(uint32_t kod, const std::function<void()>& praca);
    void pelnyImport();
    void zamknijZapytania();

    std::set<std::string> sprawdzoneProcedury_;
    std::thread watek_;
    std::thread straznik_;
    std::mutex straznikMutex_;
    std::condition_variable straznikCv_;
    bool watekSkonczony_ = false;
    // The end of the run is handed over once: by the thread, or by the watchdog that gave it up.
    std::atomic<bool> koniecPrzekazany_{false};
};

// Whether this process gave up a run whose thread still waits in a database client; such a
// process must end without closing the connections that thread holds.
bool PorzuconoWatek();

// The suffixes of the hook procedures, by hook index.
const char* SufiksHaka(int indeks);

// Goods and stock levels: the pieces of the goods statement.
std::string KolumnaCeny(std::string_view alias, std::string_view kolumna, int numer);
std::string ZlaczenieCeny(std::string_view alias, int numer);
// The current stock of the goods summed over the warehouses listed (comma-joined Optima ids);
// a constant 0 when the list is empty, where an empty IN list would not be valid SQL.
std::string PodzapytanieIlosci(int opcjeImportu, const std::string& listaMagazynow);
// The goods statement: pages after :AID_ARTYKULU, or the one goods item :AID_ARTYKULU.
std::string TekstZapytaniaTowarow(const TOpcjeGImp& o, const std::string& listaMagazynow,
                                  bool jedenTowar);

} // namespace zem
