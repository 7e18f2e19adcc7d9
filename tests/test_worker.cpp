// The worker process end to end: started by zemctl or driven by a controller window of the
// test, on a Nemro database behind the Firebird server and the PostgreSQL stand-in for Optima.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "engine/Komunikaty.h"
#include "platform/messages/Window.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;
namespace msg = zem::msg;
namespace messages = zem::messages;

namespace {

class Worker : public ::testing::Test, protected BazaNemro {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        nemro = nowaBazaNaSerwerze();
        logi = tempDir() + "/logi";
        fs::create_directories(logi);
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY) values (1, 'test', :S, :L, :H, 1, 0, :K, 0)",
                  {o.dataSource, o.user, o.password, logi});
    }

    Proces zemctl(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {sciezkaZemctl(), "run", "--nemro", nemro.name,
                                         "--config", "1", "--worker", sciezkaWorkera()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Proces(argv);
    }

    std::string logi;
};

std::vector<std::string> plikiLogow(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

} // namespace

TEST_F(Worker, AFullRunWithEveryFlagOffWritesItsHeaderHooksAndLog) {
    Proces p = zemctl();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    EXPECT_EQ(p.err().find("signal"), std::string::npos) << p.err(); // the worker ended cleanly
    std::string out = p.out();
    for (const char* line : {"Czas rozpoczęcia importu: ", "Połączenie testowe ok.",
                             "- wersja serwera SQL: ", "Before: 0 ", "After: 0 ",
                             "Cały import zakończony pomyślnie!", "== stage 0"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("== stage 5"), std::string::npos);
    EXPECT_EQ(liczba("select count(*) from HOOKI_WYWOLANIA where NAZWA = 'SP_ON_BEFORE_I'"), 1);
    EXPECT_EQ(liczba("select count(*) from HOOKI_WYWOLANIA where NAZWA = 'SP_ON_AFTER_I'"), 1);
    EXPECT_EQ(liczba("select count(*) from KONFIMPORT where DATAOSTATNIEGO is not null and "
                     "DATANASTEPNEGO is not null and DATAURUCHOMIENA is not null"),
              1);
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0); // released by the close request
    auto pliki = plikiLogow(logi);
    ASSERT_EQ(pliki.size(), 1u);
    EXPECT_EQ(pliki[0].rfind("optima_ODDZIAL#0_", 0), 0u) << pliki[0];
    EXPECT_EQ(pliki[0].find("PRACUJE"), std::string::npos);
}

TEST_F(Worker, ASecondImportOfTheSameConfigurationIsRefusedAndReleasesNothing) {
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, IDSESJI, OPERATOR) values "
              "(500, 105, 1, 9, 'inny')");
    nemro.sql("update KONFIMPORT set JESTURUCHOMIONY = 1");
    Proces p = zemctl({"--session", "4"});
    EXPECT_EQ(p.czekaj(), 3) << p.out() << p.err();
    EXPECT_NE(p.out().find("Jest uruchomiony inny import. Proszę spróbować za chwilę."),
              std::string::npos)
        << p.out();
    EXPECT_EQ(p.out().find("Czas rozpoczęcia importu"), std::string::npos);
    EXPECT_EQ(liczba("select count(*) from BLOKADY where IDBLOKADY = 500"), 1);
    EXPECT_EQ(liczba("select JESTURUCHOMIONY from KONFIMPORT"), 1);
}

TEST_F(Worker, AnOptimaConnectionFailureIsReportedOnOneLineAndTheRunDoesNotStart) {
    nemro.sql("update KONFIMPORT set SERWER = :S", {optimaServer().downDataSource});
    Proces p = zemctl();
    EXPECT_EQ(p.czekaj(), 2) << p.out() << p.err();
    std::string err = p.err();
    auto at = err.find("error: ");
    ASSERT_NE(at, std::string::npos) << err;
    std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_GT(line.size(), 10u);
    EXPECT_EQ(err.find(optimaServer().password), std::string::npos);
    EXPECT_EQ(p.out().find("Before:"), std::string::npos);
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
}

TEST_F(Worker, ATerminationRequestDuringARunEndsItAsInterrupted) {
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I', -998)");
    // The worker's notes (debug.txt in its working directory) show when it took the request.
    const std::string katalog = tempDir() + "/uwagi";
    fs::create_directories(katalog);
    std::ofstream(katalog + "/debug.txt") << "";
    Proces p({"/bin/sh", "-c",
              "cd '" + katalog + "' && exec '" + sciezkaZemctl() + "' run --nemro '" + nemro.name +
                  "' --config 1 --worker '" + sciezkaWorkera() + "'"});
    ASSERT_TRUE(p.czekajNa("- wersja serwera SQL")) << p.out() << p.err();
    ASSERT_TRUE(czekajAz([&] { return wywolanieTrwa(nemro, "SP_ON_BEFORE_I"); }))
        << p.out() << p.err();
    p.sygnal(SIGINT); // the run waits in the hook now
    ASSERT_TRUE(czekajAz([&] {
        const auto l = linie(p.err());
        return std::find(l.begin(), l.end(), "TERMINATE") != l.end();
    })) << p.err();
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
    EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
    std::string out = p.out();
    EXPECT_NE(out.find("IMPORT PRZERWANY!"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cały import zakończony pomyślnie!"), std::string::npos) << out;
    EXPECT_NE(out.find("== stage 0"), std::string::npos) << out;
    EXPECT_EQ(liczba("select count(*) from HOOKI_WYWOLANIA where NAZWA = 'SP_ON_AFTER_I'"), 0);
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
}

namespace {

// A controller of the test's own: a window in this process that drives a worker process.
struct Sterownik {
    explicit Sterownik(const std::string& nemroName) {
        okno = messages::Window::create("test#" + std::to_string(getpid()));
        okno->setHandler([this](const messages::Message& m) -> int64_t {
            odebrane.push_back(m);
            return 0;
        });
        auto colon = nemroName.find(':');
        std::string path = nemroName.substr(colon + 1);
        auto slash = path.rfind('/');
        worker = std::make_unique<Proces>(std::vector<std::string>{
            sciezkaWorkera(), "-tarpov", "-DBHOST=" + nemroName.substr(0, colon + 1),
            "-DBPATH=" + path.substr(0, slash + 1), "-DBFILE=" + path.substr(slash + 1), "-ID=77"});
        uchwyt = oknoWorkera("77");
    }
    std::string bledy() const {
        std::string b;
        for (const auto& m : odebrane)
            if (m.number == msg::BLAD) b += m.text.value_or("") + "\n";
        return b;
    }
    messages::SendResult wyslij(uint32_t numer, int64_t w = 0, int64_t l = 0) {
        return messages::sendMessage(*uchwyt, {numer, w, l, {}}, std::chrono::seconds(60));
    }
    bool czekajNa(uint32_t numer) {
        for (int i = 0; i < 3000; ++i) {
            for (const auto& m : odebrane)
                if (m.number == numer) return true;
            okno->processMessages(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::unique_ptr<messages::Window> okno;
    std::unique_ptr<Proces> worker;
    std::optional<uint32_t> uchwyt;
    std::vector<messages::Message> odebrane;
};

} // namespace

TEST_F(Worker, TheWindowRefusesToCloseWhileItHoldsTheRunAndIgnoresWhatItDoesNotKnow) {
    Sterownik s(nemro.name);
    ASSERT_TRUE(s.uchwyt);
    auto nieznany = s.wyslij(kNieznanyKomunikat, 1, 2);
    ASSERT_TRUE(nieznany.delivered());
    EXPECT_EQ(nieznany.result, 0);
    EXPECT_EQ(s.wyslij(msg::TERMINATE).result, 0); // no run: nothing happens

    // A malformed frame closes that connection only.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string sock = messages::windowSocketPath(*s.uchwyt).string();
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char smiec[] = "this is no frame at all, just bytes";
    ASSERT_GT(write(fd, smiec, sizeof smiec), 0);
    char buf[16];
    EXPECT_LE(read(fd, buf, sizeof buf), 0);
    close(fd);

    // A peer of another user cannot even reach the window.
    pid_t child = fork();
    if (child == 0) {
        passwd* nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        try {
            auto r = messages::sendMessage(*s.uchwyt, {msg::CLOSE, 0, 0, {}},
                                           std::chrono::seconds(5));
            _exit(r.delivered() ? 1 : 0);
        } catch (...) {
            _exit(0); // refused before anything was sent
        }
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(s.worker->zyje());

    EXPECT_EQ(s.wyslij(msg::LPODDZIALU, 1).result, msg::WYNIK_OK);
    EXPECT_EQ(s.wyslij(msg::INI, 0, 1).result, 0);
    auto start = s.wyslij(msg::START, 550, s.okno->handle());
    ASSERT_TRUE(start.delivered());
    EXPECT_GT(start.result, 0) << s.bledy(); // the lock id
    ASSERT_TRUE(s.czekajNa(msg::KONIEC));
    EXPECT_EQ(s.wyslij(msg::CLOSE).result, 0);
    // It still holds the finished run: its window answers after the close.
    EXPECT_TRUE(s.wyslij(kNieznanyKomunikat).delivered());
    EXPECT_TRUE(s.worker->zyje());
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
    EXPECT_EQ(s.wyslij(msg::TERMINATED).result, 0);
    EXPECT_EQ(s.wyslij(msg::CLOSE).result, 0);
    EXPECT_EQ(s.worker->czekaj(std::chrono::seconds(30)), 0);
}

TEST_F(Worker, AControllerThatVanishesDoesNotLeaveTheWorkerWaiting) {
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I', -998)");
    Sterownik s(nemro.name);
    ASSERT_TRUE(s.uchwyt);
    s.wyslij(msg::INI, 0, 1);
    ASSERT_GT(s.wyslij(msg::START, 550, s.okno->handle()).result, 0) << s.bledy();
    s.okno.reset(); // the controller is gone while the run waits in its hook
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
    EXPECT_EQ(s.worker->czekaj(std::chrono::seconds(60)), 0) << s.worker->err();
    EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
    EXPECT_EQ(plikiLogow(logi).size(), 1u);
}

#include "host/Konfiguracja.h"
#include "host/MainForm.h"
#include "platform/firebird/Firebird.h"

TEST(RunStart, TheNextPlannedRun) {
    zem::DateTime now = 45000.5;
    EXPECT_EQ(zem::NastepnyImport(0, 0.25, now), now + 0.25);       // never planned
    EXPECT_EQ(zem::NastepnyImport(44000, 1, now), now + 1);          // planned in the past
    EXPECT_EQ(zem::NastepnyImport(45010, 1, now), 45011.0);          // planned ahead
    EXPECT_EQ(zem::NastepnyImport(45010, 0, now), 45010.0);          // no interval
}

TEST(Configuration, TheRowOfKonfimportIntoTheOptions) {
    zem::fb::Database db;
    db.databaseName = freshNemroDatabase();
    db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
    db.connect();
    zem::fb::Transaction tr(db, "Transaction");
    zem::fb::Statement q(db, tr);
    tr.start();
    q.setSql("insert into KONFIMPORT (IDKONFIMPORT, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, "
             "OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, MAGAZYNDEF, IDODDZIALU, OKRESANALIZY, "
             "INFOBLOB, DATAOSTATNIEGO) values (3, 'dsn', '   ', 'sa', 'tajne', 1, :I, 65536, "
             "'/var/log/zem', 'MAG1,MAG2', 2, -30, :B, null)");
    q.setParam("I", (1 << 1) | (1 << 30));
    q.setParam("B", "C_OPIS_TOWARU_DO=0,\"C_OPIS_FONT=Arial,10,2,255\"");
    q.execute();
    q.setSql("insert into KONFIMPORT (IDKONFIMPORT) values (4)"); // every column NULL
    q.execute();
    tr.commit();

    zem::TOpcjeGImp o;
    zem::fb::Statement k(db, tr);
    zem::WczytajKonfiguracje(o, 11, 3, k);
    EXPECT_EQ(o.IdSesji, 11);
    EXPECT_EQ(o.Serwer, "dsn");
    EXPECT_FALSE(o.JestSciezka); // a name of blanks is no name
    EXPECT_EQ(o.Haslo, "tajne");
    EXPECT_TRUE(o.LogSzczegolowy);
    EXPECT_TRUE(o.ImportTowarow);
    EXPECT_FALSE(o.ImportOpisow); // descriptions go nowhere
    EXPECT_EQ(o.ZestawCen, 1 << 6);
    EXPECT_TRUE(o.TowaryWszystkieDane);
    EXPECT_EQ(o.KatalogLogow, "/var/log/zem");
    EXPECT_EQ(o.MagazynDef, "MAG1,MAG2");
    EXPECT_EQ(o.IdOddzialu, 2);
    EXPECT_EQ(o.OkresAnalizy, -30);
    EXPECT_EQ(o.DataOstatniego, 0.0);
    EXPECT_EQ(o.OpisFont->Name, "Arial");
    EXPECT_EQ(o.OpisFont->Style, zem::TFont::fsItalic);
    EXPECT_FALSE(tr.active());

    auto staryFont = o.OpisFont;
    zem::WczytajKonfiguracje(o, 12, 99, k); // no such row: the rest stays
    EXPECT_EQ(o.IdSesji, 12);
    EXPECT_EQ(o.IdKonfImport, 99);
    EXPECT_EQ(o.Serwer, "dsn");
    EXPECT_NE(o.OpisFont, staryFont);

    zem::WczytajKonfiguracje(o, 12, 4, k); // NULLs read as zeros and empty texts
    EXPECT_EQ(o.Serwer, "");
    EXPECT_EQ(o.OpcjeImportu, 0);
    EXPECT_EQ(o.CenaDetal, -1);
    EXPECT_EQ(o.OpisTowaruDo, 1);
}
