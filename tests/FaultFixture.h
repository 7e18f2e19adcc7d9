#pragma once

// What the fault tests share: database servers of their own that a test may stop, freeze and
// start again; an Optima company of the sample data and of generated goods; a controller of the
// test's own that can act on any row of any stage and can vanish; and a dump of the imported
// Nemro content that does not depend on the ids Nemro gave out.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "OptimaFixture.h"
#include "WorkerFixture.h"
#include "platform/messages/Window.h"

namespace zemtest {

namespace messages = zem::messages;
using Srodowisko = std::map<std::string, std::string>;

// A database server started for one test in its temporary directory, on a free port of its own,
// through scripts/lib (tests/fault_servers.sh). Stopped when destroyed.
class PrywatnySerwer {
public:
    enum class Rodzaj { Firebird, Postgres };
    explicit PrywatnySerwer(Rodzaj rodzaj);
    ~PrywatnySerwer();
    PrywatnySerwer(const PrywatnySerwer&) = delete;
    PrywatnySerwer& operator=(const PrywatnySerwer&) = delete;

    // The server's name and password as its clients are given them (ZEM_FB_SERVER and
    // ZEM_FB_SYSDBA_PASSWORD, or PGHOST, PGPORT, PGUSER, PGPASSWORD).
    const Srodowisko& srodowisko() const { return env_; }
    // Puts them into this process's environment, which the worker inherits, until the server
    // is destroyed.
    void uzyj();

    // The server's processes by pid: SIGKILL to all of them (the server is gone), SIGSTOP
    // (frozen: it still holds its connections but answers nothing), SIGCONT.
    void zabij();
    void zamroz();
    void odmroz();
    // The same server again on the same port, over what the stopped one left.
    void uruchomPonownie();

private:
    std::vector<pid_t> procesy() const;
    void skrypt(const std::string& polecenie) const;
    Rodzaj rodzaj_;
    std::string dir_;
    Srodowisko env_;
    std::map<std::string, std::optional<std::string>> poprzednie_;
    bool zamrozony_ = false;
};

// The sample Optima company (schema/optima/demo) and `towary` generated goods with a
// description each, in a database of its own on the PostgreSQL server that PGHOST and PGPORT
// name now, reached through the ODBC data source "zem_fault" of this process: through psqlODBC,
// or through FreeTDS and a TDS stand-in of the company's own (by default with
// ZEM_OPTIMA_DRIVER=freetds). Dropped when destroyed unless the server is gone by then.
class FirmaOptimy {
public:
    explicit FirmaOptimy(int towary) : FirmaOptimy(towary, optimaThroughFreeTds()) {}
    FirmaOptimy(int towary, bool przezFreeTds);
    // The data source "zem_fault" from now on through FreeTDS or through psqlODBC.
    void zrodlo(bool przezFreeTds);
    ~FirmaOptimy();
    FirmaOptimy(const FirmaOptimy&) = delete;
    FirmaOptimy& operator=(const FirmaOptimy&) = delete;
    static constexpr const char* kZrodlo = "zem_fault";
    std::string baza;
    Srodowisko serwer;

private:
    pid_t tdsPid_ = 0;
    int tdsPort_ = 0;
};

// A KONFIMPORT row (key 1) that imports everything the sample company has, from the data
// source zem_fault, with its log files in logi; and the operator of the sample company.
void konfiguracjaPelna(const NemroSerwer& nemro, const FirmaOptimy& optima,
                       const std::string& logi);

// Ids that Nemro gives out from now on are above every code and small number a table holds
// (table numbers, types, the operator), so that a dump tells the ones from the others.
constexpr int64_t kPierwszyId = 1000000;
void odsunIdentyfikatory(const NemroSerwer& nemro);

// The Nemro content that an import leaves: every table the import writes, each id replaced by
// the source keys that IMPEKSP or the dictionary give it, so that two imports of the same data
// compare equal whatever ids their Nemro gave out. One sorted line per row.
std::vector<std::string> zrzutNemro(const NemroSerwer& nemro);
// The lines of a that b lacks and the other way round, a few of each, for a failure message.
std::string roznica(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Rows half written: IMPEKSP links to rows that do not exist, and imported rows without a link.
std::vector<std::string> polowiczneWiersze(const NemroSerwer& nemro);

// A controller of the test's own: a window in this process that starts a worker and drives one
// run, acting on each report as the test says.
class Kontroler {
public:
    // prefiks: a program and its arguments that start the worker (prlimit, for instance).
    explicit Kontroler(const std::string& nemroName, std::vector<std::string> prefiks = {});
    ~Kontroler();

    // Where the run is when a report arrives: the number of stage announcements so far (the
    // stage blocks of a full run, from 1) and the progress steps since the last of them.
    struct Miejsce {
        int blok = 0;
        int krok = 0;
    };
    using Akcja = std::function<void(Kontroler&, const messages::Message&)>;

    // Configuration 1 and the start of a full run; the start's result.
    int64_t start(int tryb = 550);
    // Serves reports until the end report, calling akcja for each; false when the worker ended
    // or the limit passed first.
    bool czekajNaKoniec(const Akcja& akcja = {},
                        std::chrono::seconds limit = std::chrono::seconds(120));
    // Termination request now (no wait for its answer beyond a few seconds).
    void przerwij();
    // "Terminated" and "close" as a controller sends them after the end report, each answered
    // or given up after a bounded wait; then the worker's exit code (-1 when it had to be
    // killed after limit).
    int zamknij(std::chrono::seconds limit = std::chrono::seconds(30));
    // The controller's window goes away; the worker's reports find no one from now on.
    void zniknij();

    bool bylKoniec() const;
    int64_t koniec() const; // WParam of the end report
    std::vector<std::string> teksty(uint32_t numer) const;
    // Index among the reports of the first report numer, or -1.
    int pozycja(uint32_t numer) const;
    std::string log() const; // the log lines, one per line

    std::vector<messages::Message> odebrane;
    std::unique_ptr<messages::Window> okno;
    std::unique_ptr<Proces> worker;
    std::optional<uint32_t> uchwyt;
    Miejsce miejsce;
};

// The summary lines of a run's log that count new, updated or removed rows above zero.
std::vector<std::string> zmianyWLogu(const std::string& log);

// ZEM_LONG_TESTS=1: the long versions of the fault tests.
bool dlugieTesty();

} // namespace zemtest
