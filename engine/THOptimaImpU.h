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
#include <string_view>
#include <thread>
#include <utility>

#include "engine/Etap.h"
#include "engine/EtapyImportu.h"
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
    // Opens q with the opening lines and the progress range of its rows; `otworz`, when given,
    // opens it instead of q.open().
    void OtworzZapytanie(odbc::Statement& q, const std::string& tytul, const std::string& wciecie,
                         const std::function<void()>& otworz = {});
    // The hooks SP_ON_BEFORE_I<sufiks> and SP_ON_AFTER_I<sufiks>: a stage's by the suffix of its
    // row, the run's own by "".
    std::pair<int, std::string> WykonajBefore(std::string_view sufiks);
    std::pair<int, std::string> WykonajAfter(std::string_view sufiks);
    void LogDebug(const std::string& tekst);
    // Checks once per run and procedure that the inputs a stage names are the procedure's
    // declared inputs in their order; a difference is an error that names the procedure.
    void SprawdzWejscia(fb::StoredProc& sp, std::span<const TWejscie> wejscia);

    // A second connection to the company database, on which a stage reads its next page while
    // the rows of the current one go to Nemro; nullptr when the setting CzytanieNaprzod (1 unless
    // set) is 0 or the connection cannot be made: the run then reads each page when it comes to
    // it. Made at the first ask of a run, closed with the run's queries.
    odbc::Database* OptimaNaprzod();

    // The stages the run takes its steps from; without them a run does no stage.
    void UstawEtapy(std::unique_ptr<TEtapyImportu> etapy) { etapy_ = std::move(etapy); }

    TDMZem& dmZem;
    odbc::Database& dbOptima;
    odbc::Database& dbOptimaKonf;
    TImportCache Cache;
    // The import-since date of the run header.
    DateTime DataOdImportu = 0;
    // The same as the Optima statements compare their dates with it (DataDlaSerwera).
    Value DataOdDlaOptimy() const;
    // General-purpose queries on the company database, and the operators query on the
    // configuration database (only when it is in use).
    std::array<std::unique_ptr<odbc::Statement>, 5> Zapytania;
    std::unique_ptr<odbc::Statement> ZapytanieOperatorzy;
    bool DebugImportu = false;
    bool InnyImportTrwa = false;

private:
    std::pair<int, std::string> wykonajHak(const char* rodzaj, const char* slowo,
                                           std::string_view sufiks);
    // The header's list of the data the options import (`zalezne`: those that other settings
    // bring along), from the rows of the table of stages.
    void listaImportowanych(bool zalezne);
    bool etap(uint32_t kod, const std::function<void()>& praca);
    void pelnyImport(const std::vector<TKrokImportu>& kroki);
    void zamknijZapytania();

    std::unique_ptr<TEtapyImportu> etapy_;
    std::unique_ptr<odbc::Database> optimaNaprzod_;
    bool bezNaprzod_ = false; // asked once already, and not to be had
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

// The server version as the statements tell it apart, from SERVERPROPERTY('ProductVersion'):
// 1 from SQL Server 2005 (9) on, whose statements page by row number, 2 before it; 0 when the
// text is no version.
int WersjaSerweraSQL(const std::string& productVersion);

// A date as a parameter of a statement on the engine dbmsName names. SQL Server's drivers send a
// timestamp parameter as datetime, which holds nothing before 1753-01-01, the type of Optima's
// dates as well: an earlier date (a long analysis period) would fail the statement, so SQL
// Server gets that first day instead, before which no Optima date lies. Other engines get the
// date as it is.
DateTime DataDlaSerwera(DateTime data, std::string_view dbmsName);

// The import options as the table of stages selects steps by them: OPCJEIMPORTU's bits of the
// data to import, from the run's flags (which the option text may have changed since).
uint32_t OpcjeEtapow(const TOpcjeGImp& o);

} // namespace zem
