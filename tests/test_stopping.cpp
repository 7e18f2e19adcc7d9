// How a run driven by zemctl stops and recovers, on the servers of scripts/test: the signals a
// terminal, a service manager, a dropped session and `timeout` send; a worker killed outright
// and the lock it leaves, released by zemctl unlock; and what zemctl refuses before a worker
// starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "ImportFixture.h"
#include "platform/messages/Window.h"

namespace fs = std::filesystem;
using namespace zemtest;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// zemctl on a pseudo-terminal of its own: the leader of its session and process group, with
// the terminal as its controlling one, as when a person starts it from a shell.
class NaTerminalu {
public:
    explicit NaTerminalu(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(args[0], args.data(), environ);
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~NaTerminalu() {
        if (!skonczony_) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        close(master_);
    }

    // The terminal's interrupt character, as a person presses Ctrl-C.
    void przerwij() {
        termios t{};
        tcgetattr(master_, &t);
        char c = static_cast<char>(t.c_cc[VINTR]);
        ASSERT_EQ(write(master_, &c, 1), 1);
    }
    void sygnalDoGrupy(int sig) { kill(-pid_, sig); }

    bool czekajNa(const std::string& tekst, std::chrono::seconds limit = 60s) {
        auto koniec = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < koniec) {
            czytaj(100);
            if (out_.find(tekst) != std::string::npos) return true;
            if (skonczyl()) return false;
        }
        return false;
    }
    // The exit status, or -1 when it did not end within the limit.
    int czekaj(std::chrono::seconds limit = 60s) {
        auto koniec = std::chrono::steady_clock::now() + limit;
        while (!skonczyl() && std::chrono::steady_clock::now() < koniec) czytaj(100);
        czytaj(0);
        if (!skonczony_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const std::string& out() const { return out_; }

private:
    bool skonczyl() {
        if (!skonczony_ && waitpid(pid_, &status_, WNOHANG) == pid_) skonczony_ = true;
        return skonczony_;
    }
    void czytaj(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            out_.append(buf, static_cast<size_t>(n));
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool skonczony_ = false;
    std::string out_;
};

class Zatrzymanie : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi-stop");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY) values (1, 'test', :S, :L, :H, 1, 0, :K, "
                  "0)",
                  {o.dataSource, o.user, o.password, logi});
    }

    std::vector<std::string> run(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {sciezkaZemctl(), "run", "--nemro",  nemro.name,
                                         "--config",      "1",   "--worker", sciezkaWorkera()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::vector<std::string> unlock(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {sciezkaZemctl(), "unlock", "--nemro",  nemro.name,
                                         "--config",      "1",      "--worker", sciezkaWorkera()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // The whole-run hook holds each run until zwolnij().
    void trzymaj() {
        nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I', -998)");
    }
    void zwolnij() { nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)"); }
    void bezHakow() { nemro.sql("delete from HOOKI"); }

    int blokady() { return liczba("select count(*) from BLOKADY where TYPOBIEKTU = 105"); }

    // What is left in the runtime directory: sockets, caption entries, run files.
    std::vector<std::string> plikiOkien() {
        std::vector<std::string> pliki;
        for (const auto& e : fs::directory_iterator(zem::messages::runtimeDirectory()))
            pliki.push_back(e.path().filename().string());
        return pliki;
    }

    void nastepnyPrzebiegUdany() {
        bezHakow();
        Proces p(run());
        EXPECT_EQ(p.czekaj(), 0) << p.out() << p.err();
        EXPECT_EQ(blokady(), 0);
    }
};

struct Sposob {
    const char* nazwa;
    // What stops the run once it waits in its hook; none for `timeout`, which stops it itself.
    void (*zatrzymaj)(NaTerminalu&);
    bool przezTimeout = false;
    bool dwaRazy = false; // a second signal: zemctl stops waiting, the worker ends by itself
};

const Sposob kSposoby[] = {
    {"Ctrl-C on the terminal", [](NaTerminalu& t) { t.przerwij(); }},
    {"SIGTERM to the process group", [](NaTerminalu& t) { t.sygnalDoGrupy(SIGTERM); }},
    {"SIGHUP to the process group", [](NaTerminalu& t) { t.sygnalDoGrupy(SIGHUP); }},
    {"timeout", nullptr, true},
    {"Ctrl-C twice", [](NaTerminalu& t) { t.przerwij(); }, false, true},
};

} // namespace

// However a run held in the middle is stopped, zemctl ends with 1, the worker ends the run as
// interrupted and releases its lock and run mark, nothing of the worker stays in the runtime
// directory, and the next run of the configuration goes through.
TEST_F(Zatrzymanie, ARunStoppedBySignalEndsInterruptedAndReleasesItsLock) {
    for (const Sposob& s : kSposoby) {
        SCOPED_TRACE(s.nazwa);
        trzymaj();
        nemro.sql("update KONFIMPORT set JESTURUCHOMIONY = 1");
        std::vector<std::string> argv = run();
        if (s.przezTimeout)
            argv.insert(argv.begin(), {"/usr/bin/timeout", "--preserve-status", "10"});
        NaTerminalu t(argv);
        if (s.przezTimeout) {
            ASSERT_TRUE(t.czekajNa("asking the worker to stop", 120s)) << t.out();
        } else {
            ASSERT_TRUE(t.czekajNa("- wersja serwera SQL")) << t.out();
            s.zatrzymaj(t);
            ASSERT_TRUE(t.czekajNa("asking the worker to stop")) << t.out();
        }
        // Once the worker has the request, the hook lets the run go on to where it sees it.
        ASSERT_TRUE(t.czekajNa("the worker has the request")) << t.out();
        if (s.dwaRazy) {
            // A second press within a moment of the first is the same request: the presses go
            // on until zemctl takes one for a deliberate second.
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 100 && t.out().find("no longer waiting") == std::string::npos;
                 ++i) {
                s.zatrzymaj(t);
                t.czekajNa("no longer waiting", 1s);
            }
            EXPECT_EQ(t.czekaj(), 1) << t.out();
            std::cout
                << "zemctl left after the second signal in "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                << " s\n";
            EXPECT_NE(t.out().find("no longer waiting"), std::string::npos) << t.out();
            EXPECT_EQ(blokady(), 1); // the worker still waits in the hook
        }
        auto start = std::chrono::steady_clock::now();
        zwolnij();
        if (s.dwaRazy) {
            // Nobody drives the worker any more: it ends the run and itself on its own.
            auto okna = [&] {
                auto pliki = plikiOkien();
                std::erase_if(pliki, [](const std::string& p) { return p.rfind("run-", 0) == 0; });
                return pliki;
            };
            for (int i = 0; i < 600 && (blokady() != 0 || !okna().empty()); ++i)
                std::this_thread::sleep_for(100ms);
            EXPECT_EQ(okna(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(t.czekaj(), 1) << t.out();
            EXPECT_NE(t.out().find("IMPORT PRZERWANY!"), std::string::npos) << t.out();
        }
        std::cout << s.nazwa << ": the run ended "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s after the hook let it go\n";
        EXPECT_EQ(t.out().find("Cały import zakończony pomyślnie!"), std::string::npos);
        EXPECT_EQ(blokady(), 0);
        EXPECT_EQ(liczba("select count(*) from KONFIMPORT where JESTURUCHOMIONY is not null"), 0);
        if (!s.dwaRazy) {
            EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        }
        nastepnyPrzebiegUdany();
        EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
    }
}

// `timeout` signals zemctl and then zemctl's process group, so zemctl may get two SIGTERMs at
// once; they are one request, and the run ends as interrupted with its end in the journal, every
// time. (`timeout` passes a SIGTERM of its own on exactly as it sends its expiry's.)
TEST_F(Zatrzymanie, TimeoutStopsAHeldRunWithItsEndInTheJournalEveryTime) {
    const std::string katalog = tempDir() + "/dzienniki-timeout";
    fs::remove_all(katalog);
    auto bledy = [](Proces& p, const std::string& tekst) {
        for (int i = 0; i < 600 && p.err().find(tekst) == std::string::npos && p.zyje(); ++i)
            std::this_thread::sleep_for(50ms);
        return p.err().find(tekst) != std::string::npos;
    };
    std::set<fs::path> znane;
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE("stop " + std::to_string(i));
        bezHakow();
        trzymaj();
        std::vector<std::string> argv = run({"--journal-dir", katalog});
        argv.insert(argv.begin(), {"/usr/bin/timeout", "600"});
        Proces p(argv);
        ASSERT_TRUE(p.czekajNa("- wersja serwera SQL")) << p.out() << p.err();
        p.sygnal(SIGTERM);
        ASSERT_TRUE(bledy(p, "the worker has the request")) << p.err();
        zwolnij();
        EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
        EXPECT_EQ(p.err().find("no longer waiting"), std::string::npos) << p.err();
        EXPECT_NE(p.out().find("IMPORT PRZERWANY!"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("exit status: 1 (the run was interrupted)"), std::string::npos)
            << p.out();

        // The run's journal ends with its end report, the summary and the exit status.
        std::vector<fs::path> nowe;
        for (const auto& e : fs::directory_iterator(katalog))
            if (!znane.count(e.path())) nowe.push_back(e.path());
        ASSERT_EQ(nowe.size(), 1u);
        znane.insert(nowe[0]);
        std::ifstream in(nowe[0]);
        std::string j((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(j.find("IMPORT PRZERWANY!"), std::string::npos) << j;
        EXPECT_NE(j.find("run-end      1 the run was interrupted"), std::string::npos) << j;
        EXPECT_NE(j.find("summary      Summary of the run"), std::string::npos) << j;
        EXPECT_TRUE(j.ends_with(" exit         1\n")) << j;

        EXPECT_EQ(blokady(), 0);
        EXPECT_EQ(liczba("select count(*) from KONFIMPORT where JESTURUCHOMIONY is not null"), 0);
        EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        if (HasFailure()) break;
    }
}

// A worker killed outright leaves its lock: the next run is refused and says who holds the
// configuration and how to release it; zemctl unlock refuses while the worker lives, even with
// --force, and releases the lock once it is gone. A second run under a caption in use is
// refused before it starts anything.
TEST_F(Zatrzymanie, ALockLeftByAKilledWorkerIsReleasedByUnlockButNeverALiveOne) {
    trzymaj();
    Proces zywy(run({"--worker-id", "77"}));
    ASSERT_TRUE(zywy.czekajNa("- wersja serwera SQL")) << zywy.out() << zywy.err();
    ASSERT_EQ(blokady(), 1);

    {
        Proces drugi(run({"--worker-id", "77"}));
        EXPECT_EQ(drugi.czekaj(), 2) << drugi.out() << drugi.err();
        EXPECT_NE(drugi.err().find("already running"), std::string::npos) << drugi.err();
    }
    for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
        Proces u(unlock(extra));
        EXPECT_EQ(u.czekaj(), 2) << u.out() << u.err();
        EXPECT_NE(u.err().find("is running on this machine"), std::string::npos) << u.err();
        EXPECT_EQ(blokady(), 1);
    }

    // The worker's pid, as the run file that zemctl keeps for it names it.
    pid_t worker = 0;
    for (const auto& e : fs::directory_iterator(zem::messages::runtimeDirectory()))
        if (e.path().filename().string().rfind("run-1-", 0) == 0) std::ifstream(e.path()) >> worker;
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    EXPECT_EQ(zywy.czekaj(), 1) << zywy.out() << zywy.err();
    EXPECT_NE(zywy.err().find("zemctl unlock --nemro"), std::string::npos) << zywy.err();
    EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
    // The server ends the dead worker's attachment once the hook's statement ends.
    zwolnij();
    for (int i = 0; i < 300 && liczba("select count(*) from MON$ATTACHMENTS where "
                                      "MON$REMOTE_PROCESS containing 'zemoptima'") != 0;
         ++i)
        std::this_thread::sleep_for(100ms);
    bezHakow();

    {
        Proces odmowa(run());
        EXPECT_EQ(odmowa.czekaj(), 3) << odmowa.out() << odmowa.err();
        std::string err = odmowa.err();
        EXPECT_NE(err.find("locked by another import: Blokada obiektu 105/1, by Sesja 0 since "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("zemctl unlock --nemro " + nemro.name + " --config 1 --worker "),
                  std::string::npos)
            << err;
    }
    nemro.sql("update KONFIMPORT set JESTURUCHOMIONY = 1");
    {
        Proces u(unlock());
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_NE(u.out().find("released the lock of configuration 1"), std::string::npos)
            << u.out();
    }
    EXPECT_EQ(blokady(), 0);
    EXPECT_EQ(liczba("select count(*) from KONFIMPORT where JESTURUCHOMIONY is not null"), 0);
    {
        Proces u(unlock());
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_NE(u.out().find("not locked"), std::string::npos) << u.out();
    }
    nastepnyPrzebiegUdany();
    EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
}

// What zemctl finds wrong before a worker starts ends the run with 2, its reason on standard
// error, and nothing written to Nemro or to the log directory.
TEST_F(Zatrzymanie, ARunThatCannotWorkIsRefusedBeforeTheWorkerStarts) {
    std::string plik = tempDir() + "/nie-katalog";
    std::ofstream(plik) << "x";
    struct Przypadek {
        const char* nazwa;
        std::vector<std::string> argumenty;
        std::string katalog; // KATALOG1, when the case sets one
        std::string blad;
    };
    const Przypadek przypadki[] = {
        {"an unknown mode", {"--mode", "999"}, "", "550 (full run), 502 (goods), 503"},
        {"no such configuration", {"--config", "99"}, "", "no KONFIMPORT row 99 in " + nemro.name},
        {"a missing log directory", {}, tempDir() + "/nie-ma", "does not exist"},
        {"a file for a log directory", {}, plik, "does not exist"},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        if (!p.katalog.empty()) nemro.sql("update KONFIMPORT set KATALOG1 = :K", {p.katalog});
        Proces z(run(p.argumenty));
        EXPECT_EQ(z.czekaj(), 2) << z.out() << z.err();
        EXPECT_NE(z.err().find(p.blad), std::string::npos) << z.err();
        EXPECT_EQ(liczba("select count(*) from KONFIMPORT where DATAOSTATNIEGO is not null"), 0);
        EXPECT_EQ(liczba("select count(*) from HOOKI_WYWOLANIA"), 0);
        EXPECT_EQ(blokady(), 0);
        EXPECT_TRUE(fs::is_empty(logi));
        EXPECT_EQ(plikiOkien(), std::vector<std::string>{});
        nemro.sql("update KONFIMPORT set KATALOG1 = :K", {logi});
    }
}

// A lock row does not say which connection took it: while any other worker is connected to the
// Nemro database (here one that runs another configuration), unlock refuses, and --force, for a
// holder known to be gone, releases the lock all the same.
TEST_F(Zatrzymanie, UnlockRefusesWhileAnotherWorkerIsConnectedUnlessForced) {
    nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
              "OPCJEIMPORTU, KATALOG1, OKRESANALIZY) select 2, 'drugi', SERWER, LOGIN, HASLO, "
              "OPCJE, OPCJEIMPORTU, KATALOG1, OKRESANALIZY from KONFIMPORT where IDKONFIMPORT = 1");
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, IDSESJI, OPERATOR, OPIS) "
              "values (500, 105, 1, 9, 'Jan Kowalski', 'Blokada obiektu 105/1')");
    trzymaj();
    std::vector<std::string> argv = run();
    argv[5] = "2";
    Proces inny(argv);
    ASSERT_TRUE(inny.czekajNa("- wersja serwera SQL")) << inny.out() << inny.err();
    {
        Proces u(unlock());
        EXPECT_EQ(u.czekaj(), 2) << u.out() << u.err();
        EXPECT_NE(u.err().find("may belong to a worker still connected"), std::string::npos)
            << u.err();
        EXPECT_EQ(blokady(), 2);
    }
    {
        Proces u(unlock({"--force"}));
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_NE(u.out().find("by Jan Kowalski"), std::string::npos) << u.out();
    }
    EXPECT_EQ(liczba("select count(*) from BLOKADY where IDOBIEKTU = 1"), 0);
    EXPECT_EQ(liczba("select count(*) from BLOKADY where IDOBIEKTU = 2"), 1); // the live run's
    zwolnij();
    EXPECT_EQ(inny.czekaj(), 0) << inny.out() << inny.err();
    nastepnyPrzebiegUdany();
}
