// How a run starts, fails and stops, through zemctl and the servers of scripts/test: a run that
// another import turns away changes nothing, a broken whole-run hook is an interrupted run, a
// start that cannot succeed says why once and leaves nothing behind, and the stop signals sent
// to the worker itself end the run as the controller's termination request does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ImportFixture.h"
#include "TestHelpers.h"
#include "engine/Komunikaty.h"
#include "platform/messages/Window.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;
namespace msg = zem::msg;
namespace messages = zem::messages;

namespace {

std::string katalogOkien() {
    return std::getenv("ZEM_RUNTIME_DIR");
}

// Whatever is left in the runtime directory: sockets and caption entries of windows.
std::vector<std::string> plikiOkien() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(katalogOkien()))
        out.push_back(e.path().filename().string());
    return out;
}

size_t ileRazy(const std::string& tekst, const std::string& co) {
    size_t n = 0;
    for (size_t p = tekst.find(co); p != std::string::npos; p = tekst.find(co, p + co.size())) ++n;
    return n;
}

// The worker that zemctl pid started.
std::optional<pid_t> workerZemctl(pid_t zemctl) {
    for (int proba = 0; proba < 500; ++proba) {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "stat");
            std::string stat;
            if (!std::getline(in, stat)) continue;
            auto koniecNazwy = stat.rfind(')');
            if (koniecNazwy == std::string::npos) continue;
            // pid (comm) state ppid ...
            std::istringstream reszta(stat.substr(koniecNazwy + 1));
            std::string stan;
            pid_t rodzic = 0;
            reszta >> stan >> rodzic;
            if (rodzic == zemctl && stat.find("(zemoptima)") != std::string::npos)
                return static_cast<pid_t>(std::stol(e.path().filename().string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

class Start : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY) values (1, 'start', :S, :L, :H, 1, 0, "
                  ":K, 0)",
                  {o.dataSource, o.user, o.password, logi});
    }

    // zemctl in a directory of its own (a debug.txt there switches the worker's notes on), with
    // extra settings in the environment.
    Proces zemctl(const std::map<std::string, std::string>& srodowisko = {},
                  const std::string& nemroName = {}, const std::string& katalog = {}) {
        std::string polecenie = "cd '" + (katalog.empty() ? tempDir() : katalog) + "' && exec env";
        for (const auto& [k, v] : srodowisko) polecenie += " " + k + "='" + v + "'";
        polecenie += " '" + sciezkaZemctl() + "' run --nemro '" +
                     (nemroName.empty() ? nemro.name : nemroName) + "' --config 1 --worker '" +
                     sciezkaWorkera() + "'";
        return Proces({"/bin/sh", "-c", polecenie});
    }

    std::string daty() {
        return nemro
            .wartosc("select cast(DATAOSTATNIEGO as varchar(30)) || ' ' || "
                     "cast(DATANASTEPNEGO as varchar(30)) || ' ' || "
                     "cast(DATAURUCHOMIENA as varchar(30)) from KONFIMPORT")
            .asString();
    }
    void trzymajWHaku() {
        nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I', -998)");
    }
    void zwolnijHak() { nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)"); }
};

} // namespace

TEST_F(Start, ARunTurnedAwayByTheLockLeavesTheDatesOfTheRunningOne) {
    trzymajWHaku();
    Proces pierwszy = zemctl();
    ASSERT_TRUE(pierwszy.czekajNa("- wersja serwera SQL")) << pierwszy.out() << pierwszy.err();
    const std::string datyPierwszego = daty();
    ASSERT_FALSE(datyPierwszego.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a clock that has moved on

    Proces drugi = zemctl();
    EXPECT_EQ(drugi.czekaj(), 3) << drugi.out() << drugi.err();
    EXPECT_NE(drugi.out().find("Jest uruchomiony inny import. Proszę spróbować za chwilę."),
              std::string::npos)
        << drugi.out();
    EXPECT_EQ(daty(), datyPierwszego);

    zwolnijHak();
    EXPECT_EQ(pierwszy.czekaj(), 0) << pierwszy.out() << pierwszy.err();
    EXPECT_EQ(daty(), datyPierwszego);
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
}

TEST_F(Start, AWholeRunHookThatFailsEndsTheRunInterruptedWithItsErrorOneThatSkipsEndsIt) {
    struct Przypadek {
        const char* nazwa;
        std::function<void()> przygotuj;
        int kod;
        const char* blad; // in the error report, or nullptr: no error at all
    } przypadki[] = {
        {"the hook raises",
         [&] {
             nemro.sql("insert into HOOKI (NAZWA, ORESULT, OMESSAGE) values ('SP_ON_BEFORE_I', "
                       "-999, 'hak odmawia pracy')");
         },
         1, "hak odmawia pracy"},
        {"the hook asks to skip the import",
         [&] { nemro.sql("update HOOKI set ORESULT = 1, OMESSAGE = 'pomijam'"); }, 0, nullptr},
        {"the hook procedure is missing", [&] { nemro.sql("drop procedure SP_ON_BEFORE_I"); }, 1,
         "SP_ON_BEFORE_I"},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        c.przygotuj();
        Proces p = zemctl();
        EXPECT_EQ(p.czekaj(), c.kod) << p.out() << p.err();
        const std::string out = p.out(), err = p.err();
        EXPECT_EQ(out.find("Cały import zakończony pomyślnie!"), std::string::npos) << out;
        if (c.blad) {
            EXPECT_EQ(ileRazy(err, "error: "), 1u) << err;
            EXPECT_NE(err.find("error: Podczas pracy wystąpił wyjątek"), std::string::npos) << err;
            EXPECT_NE(err.find(c.blad), std::string::npos) << err;
            EXPECT_NE(out.find("IMPORT PRZERWANY!"), std::string::npos) << out;
        } else {
            EXPECT_EQ(err.find("error: "), std::string::npos) << err;
            EXPECT_EQ(out.find("IMPORT PRZERWANY!"), std::string::npos) << out;
        }
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
    }
}

// Each start that cannot succeed: one error naming its cause, no report of what was never
// reached, nothing written to Nemro, and a worker that ends when it is told to close, leaving
// nothing in the runtime directory. Each case runs through zemctl, and once more under a
// controller of the test's own that sees the worker's start result and its own exit.
TEST_F(Start, AStartThatCannotSucceedNamesItsCauseOnceAndLeavesNothingBehind) {
    const auto& o = optimaServer();
    const std::string nieMa = tempDir() + "/nie-ma/takiej.fdb";
    const std::string zepsuta = tempDir() + "/zepsuta.fdb";
    std::ofstream(zepsuta) << std::string(8192, 'x');
    const std::string serwer = nemro.name.substr(0, nemro.name.find(':') + 1);
    const std::string ustawienia = tempDir() + "/nie-ma/zemoptima.conf";
    const std::string brakLogow = tempDir() + "/nie-ma/logi";
    // An installation's settings file with a planer password that the server does not know.
    const std::string zleUstawienia = tempDir() + "/zle-haslo.conf";
    std::ofstream(zleUstawienia)
        << "# the installation's settings\nHasloPlanera = zle-haslo-planera\n";
    // No password may show in what an administrator reads, however the start fails.
    const std::vector<std::string> hasla = {"zle-haslo-planera",  "zle-haslo-sysdba",
                                            "zle-haslo-domyslne", "zle-haslo-optimy",
                                            fbSysdbaPassword(),   o.password};

    struct Przypadek {
        const char* nazwa;
        std::function<void()> przygotuj;
        std::map<std::string, std::string> srodowisko;
        std::string baza;                   // another Nemro database than the test's
        std::vector<std::string> przyczyna; // texts the worker's one error holds
        std::string sedno; // what any report of the cause names, whoever finds it first
        // Of a refused login, the line on the worker's standard error that says what supplies
        // the password (the error itself is cut to 250 characters); empty: nothing there.
        std::string wskazowka = {};
    } przypadki[] = {
        {"the Nemro database does not exist", [] {}, {}, serwer + nieMa, {"planer", nieMa}, nieMa},
        {"the Nemro database file is no database",
         [] {},
         {},
         serwer + zepsuta,
         {"planer", zepsuta},
         zepsuta},
        {"a wrong planer password",
         [] {},
         {{"ZEM_HASLOPLANERA", "zle-haslo-planera"}},
         {},
         {nemro.name, "user planer", "password"},
         "the environment variable ZEM_HASLOPLANERA, which overrides the setting HasloPlanera",
         "the environment variable ZEM_HASLOPLANERA, which overrides the setting HasloPlanera"},
        {"a wrong planer password in the settings file",
         [] {},
         {{"ZEM_SETTINGS", zleUstawienia}},
         {},
         {nemro.name, "user planer", "Your user name and password are not defined"},
         "the setting HasloPlanera of the settings file " + zleUstawienia,
         "the setting HasloPlanera of the settings file " + zleUstawienia},
        {"a wrong SYSDBA password stored",
         [&] { nemro.sql("update PARAMETRY set WARTSTRING = 'zle-haslo-sysdba'"); },
         {},
         {},
         {nemro.name, "user SYSDBA", "password"},
         "stores in PARAMETRY (NAME C_KNF_SYSDBA_PASSWORD",
         "stores in PARAMETRY (NAME C_KNF_SYSDBA_PASSWORD"},
        {"no SYSDBA password stored, a wrong one in the setting",
         [&] { nemro.sql("update PARAMETRY set WARTSTRING = '  '"); },
         {{"ZEM_DOMYSLNEHASLOSYSDBA", "zle-haslo-domyslne"}},
         {},
         {nemro.name, "user SYSDBA", "password"},
         "ZEM_DOMYSLNEHASLOSYSDBA, which overrides the setting DomyslneHasloSYSDBA",
         "ZEM_DOMYSLNEHASLOSYSDBA, which overrides the setting DomyslneHasloSYSDBA"},
        {"an Optima data source that does not exist (SERWER)",
         [&] {
             nemro.sql("update PARAMETRY set WARTSTRING = :P", {fbSysdbaPassword()});
             nemro.sql("update KONFIMPORT set SERWER = 'zem_nie_ma_takiego'");
         },
         {},
         {},
         {"\"zem_nie_ma_takiego\"", "KONFIMPORT.SERWER"},
         "zem_nie_ma_takiego"},
        {"an Optima data source that does not exist (SCIEZKA)",
         [&] {
             nemro.sql("update KONFIMPORT set SERWER = :S, SCIEZKA = 'zem_nie_ma_konfiguracji'",
                       {o.dataSource});
         },
         {},
         {},
         {"\"zem_nie_ma_konfiguracji\"", "KONFIMPORT.SCIEZKA"},
         "zem_nie_ma_konfiguracji"},
        {"the settings file named by ZEM_SETTINGS does not exist",
         [&] { nemro.sql("update KONFIMPORT set SCIEZKA = null"); },
         {{"ZEM_SETTINGS", ustawienia}},
         {},
         {"ZEM_SETTINGS", ustawienia},
         ustawienia},
        {"the log directory does not exist",
         [&] { nemro.sql("update KONFIMPORT set KATALOG1 = :K", {brakLogow}); },
         {},
         {},
         {"KATALOG1", brakLogow},
         brakLogow},
        {"a wrong Optima password (KONFIMPORT.HASLO)",
         [&] {
             nemro.sql("update KONFIMPORT set KATALOG1 = :K, HASLO = 'zle-haslo-optimy'", {logi});
         },
         {},
         {},
         // PostgreSQL says "password authentication failed for user", SQL Server "Login
         // failed for user".
         {"KONFIMPORT.SERWER", "for user"},
         "KONFIMPORT.LOGIN and KONFIMPORT.HASLO",
         "The login \"" + o.user +
             "\" and its password are KONFIMPORT.LOGIN and "
             "KONFIMPORT.HASLO"},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        c.przygotuj();
        {
            Proces p = zemctl(c.srodowisko, c.baza);
            EXPECT_EQ(p.czekaj(), 2) << p.out() << p.err();
            const std::string err = p.err();
            EXPECT_LE(ileRazy(err, "error: "), 1u) << err;
            EXPECT_NE(err.find(c.sedno), std::string::npos) << err;
            EXPECT_EQ(err.find("no data source given"), std::string::npos) << err;
            EXPECT_EQ(err.find("signal"), std::string::npos) << err;
            for (const auto& h : hasla) {
                if (h.empty()) continue;
                EXPECT_EQ((p.out() + err).find(h), std::string::npos) << h << "\n" << err;
            }
            EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        }
        {
            // The same start under a controller of the test's own, which the worker must let go
            // of at its close request.
            std::map<std::string, std::optional<std::string>> poprzednie;
            for (const auto& [k, v] : c.srodowisko) {
                const char* s = std::getenv(k.c_str());
                poprzednie[k] = s ? std::optional<std::string>(s) : std::nullopt;
                setenv(k.c_str(), v.c_str(), 1);
            }
            std::string nazwa = c.baza.empty() ? nemro.name : c.baza;
            auto dwukropek = nazwa.find(':');
            std::string sciezka = nazwa.substr(dwukropek + 1);
            auto ukosnik = sciezka.rfind('/');
            std::vector<messages::Message> odebrane;
            auto okno = messages::Window::create("test#" + std::to_string(getpid()));
            okno->setHandler([&](const messages::Message& m) -> int64_t {
                odebrane.push_back(m);
                return 0;
            });
            Proces worker({sciezkaWorkera(), "-tarpov", "-DBHOST=" + nazwa.substr(0, dwukropek + 1),
                           "-DBPATH=" + sciezka.substr(0, ukosnik + 1),
                           "-DBFILE=" + sciezka.substr(ukosnik + 1), "-ID=31"});
            for (const auto& [k, v] : poprzednie) {
                if (v)
                    setenv(k.c_str(), v->c_str(), 1);
                else
                    unsetenv(k.c_str());
            }
            std::optional<uint32_t> uchwyt = oknoWorkera("31", &worker);
            ASSERT_TRUE(uchwyt) << worker.err();
            auto wyslij = [&](uint32_t numer, int64_t w, int64_t l) {
                return messages::sendMessage(*uchwyt, {numer, w, l, {}}, std::chrono::seconds(60));
            };
            wyslij(msg::INI, 0, 1);
            auto start = wyslij(msg::START, 550, okno->handle());
            ASSERT_TRUE(start.delivered());
            EXPECT_EQ(start.result, -1);
            std::vector<std::string> bledy;
            for (const auto& m : odebrane)
                if (m.number == msg::BLAD) bledy.push_back(m.text.value_or(""));
            ASSERT_EQ(bledy.size(), 1u);
            for (const auto& t : c.przyczyna)
                EXPECT_NE(bledy[0].find(t), std::string::npos) << t << "\n" << bledy[0];
            for (const auto& h : hasla) {
                if (h.empty()) continue;
                EXPECT_EQ(bledy[0].find(h), std::string::npos) << h;
            }
            EXPECT_TRUE(wyslij(msg::CLOSE, 0, 0).delivered());
            EXPECT_EQ(worker.czekaj(std::chrono::seconds(30)), 0) << worker.err();
            if (c.wskazowka.empty())
                EXPECT_EQ(worker.err(), "");
            else
                EXPECT_NE(worker.err().find(c.wskazowka), std::string::npos) << worker.err();
            okno.reset();
            EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        }
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
        EXPECT_EQ(liczba("select count(*) from KONFIMPORT where DATAOSTATNIEGO is not null or "
                         "DATAURUCHOMIENA is not null"),
                  0);
    }
}

// SIGTERM, SIGINT and SIGHUP sent to the worker itself while its run waits in the whole-run
// hook: the run ends as interrupted, with its end report, and the controller's close releases
// the lock; the worker's Nemro connection is never cut.
TEST_F(Start, AStopSignalToTheWorkerEndsItsRunAsTheTerminationRequestDoes) {
    // The worker's notes (debug.txt in its working directory) show when it took the signal.
    const std::string katalog = tempDir() + "/sygnaly";
    fs::create_directories(katalog);
    std::ofstream(katalog + "/debug.txt") << "";
    trzymajWHaku();
    for (int sygnal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sygnal));
        nemro.sql("delete from HOOKI where NAZWA = 'ZWOLNIJ'");
        Proces p = zemctl({}, {}, katalog);
        ASSERT_TRUE(p.czekajNa("- wersja serwera SQL")) << p.out() << p.err();
        auto worker = workerZemctl(p.pid());
        ASSERT_TRUE(worker);
        ::kill(*worker, sygnal);
        const std::string znak = "SYGNAŁ " + std::to_string(sygnal);
        czekajAz([&] { return zawiera(p.err(), znak) || !p.zyje(); }, std::chrono::seconds(30));
        EXPECT_NE(p.err().find(znak), std::string::npos) << p.err();
        zwolnijHak();
        EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
        const std::string out = p.out(), err = p.err();
        EXPECT_NE(out.find("IMPORT PRZERWANY!"), std::string::npos) << out;
        EXPECT_EQ(out.find("Cały import zakończony pomyślnie!"), std::string::npos) << out;
        EXPECT_EQ(err.find("error: "), std::string::npos) << err;
        EXPECT_EQ(err.find("shutdown"), std::string::npos) << err;
        EXPECT_EQ(err.find("ended with signal"), std::string::npos) << err;
        EXPECT_EQ(err.find("did not close"), std::string::npos) << err;
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
        EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
    }
}

// A stop signal to a worker that runs nothing ends it at once and cleanly.
TEST_F(Start, AStopSignalToAnIdleWorkerEndsIt) {
    for (int sygnal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sygnal));
        auto dwukropek = nemro.name.find(':');
        std::string sciezka = nemro.name.substr(dwukropek + 1);
        auto ukosnik = sciezka.rfind('/');
        Proces worker({sciezkaWorkera(), "-tarpov",
                       "-DBHOST=" + nemro.name.substr(0, dwukropek + 1),
                       "-DBPATH=" + sciezka.substr(0, ukosnik + 1),
                       "-DBFILE=" + sciezka.substr(ukosnik + 1), "-ID=32"});
        std::optional<uint32_t> uchwyt = oknoWorkera("32", &worker);
        ASSERT_TRUE(uchwyt) << worker.err();
        worker.sygnal(sygnal);
        EXPECT_EQ(worker.czekaj(std::chrono::seconds(30)), 0) << worker.err();
        EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
    }
}
