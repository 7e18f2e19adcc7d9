// Access and secrets. The worker serves only from a runtime directory private to its user, and
// passwords never leave it: through runs that succeed and runs that fail for each password in
// turn, no password shows in what zemctl printed (the run log, rejected records, errors), in the
// worker's own output and diagnostic notes, in the log files, the debug trace of the run or the
// transaction trace.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "engine/Komunikaty.h"
#include "platform/base/Cp1250.h"
#include "platform/messages/Window.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

// Distinctive passwords, each of a kind the worker meets.
const std::string kHasloOptimy = "Optima-Sekret-4711";
const std::string kZleHasloOptimy = "Zle-Optima-9823";
const std::string kZleHasloSysdba = "ZleSysdba-5531";
const std::string kZleHasloPlanera = "ZlyPlaner-6642";
const std::string kDomyslneHasloSysdba = "DomyslnySysdba-7753";
// The shipped passwords of the planer user (the one the test server's planer has) and of the
// default SYSDBA.
const std::string kHasloPlanera = "vudnex7305";
const std::string kFabryczneHasloSysdba = "qobzuvaln";

constexpr int kImportTowarow = 1 << 1, kImportKontrahentow = 1 << 2;

class Sekrety : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        nemro = nowaBazaNaSerwerze();
        connectOptima(optima);
        emptyOptima(optima);

        // A login of Optima's server of its own, with a password of its own.
        rola = fmt::format("zem_sekret_{}", getpid());
        wykonajOptima(fmt::format("DROP ROLE IF EXISTS {}", rola), true);
        wykonajOptima(fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", rola, kHasloOptimy));
        wykonajOptima(fmt::format("GRANT USAGE ON SCHEMA cdn TO {}", rola));
        wykonajOptima(fmt::format("GRANT SELECT ON ALL TABLES IN SCHEMA cdn TO {}", rola));
        wykonajOptima(fmt::format("GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA cdn TO {}", rola));
        OptimaBuilder b(optima);
        b.magazyn();
        b.towar({{"Twr_Kod", "T1"}, {"Twr_Nazwa", "Towar"}});
        b.kontrahent({{"Knt_Kod", "K1"}, {"Knt_Nazwa1", "Kontrahent"}});

        // Every diagnostic switched on: the memo (debug.txt in the working directory), the
        // debug trace of the run (debug_import.txt in the log directory), lock failures and the
        // transaction trace (debug.txt and debug_transaction.txt next to a copy of the worker).
        katalog = tempDir() + "/sekrety";
        logi = katalog + "/logi";
        bin = katalog + "/bin";
        fs::create_directories(logi);
        fs::create_directories(bin);
        std::ofstream(katalog + "/debug.txt") << "";
        std::ofstream(logi + "/debug_import.txt") << "";
        std::ofstream(bin + "/debug.txt") << "";
        std::ofstream(bin + "/debug_transaction.txt") << "";
        fs::copy_file(sciezkaWorkera(), bin + "/zemoptima", fs::copy_options::overwrite_existing);

        const auto& o = optimaServer();
        nemro.sql(
            "insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
            "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA) values (1, 'sekrety', :S, "
            ":L, :H, 1, :O, :K, 0, 1)",
            {o.dataSource, rola, kHasloOptimy, kImportTowarow | kImportKontrahentow, logi + "/"});
    }

    void TearDown() override {
        if (!rola.empty()) {
            wykonajOptima(fmt::format("REASSIGN OWNED BY {} TO CURRENT_USER", rola), true);
            wykonajOptima(fmt::format("DROP OWNED BY {}", rola), true);
            wykonajOptima(fmt::format("DROP ROLE IF EXISTS {}", rola), true);
        }
    }

    void wykonajOptima(const std::string& sql, bool mozeSieNieUdac = false) {
        try {
            zem::odbc::Statement q(optima);
            q.setSql(sql);
            q.execute();
        } catch (const std::exception& e) {
            if (!mozeSieNieUdac) FAIL() << sql << ": " << e.what();
        }
    }

    struct Wynik {
        int kod;
        std::string wszystko; // every output and file, one after another
    };

    // A run through zemctl in the diagnostic set-up, with extra settings in the environment.
    Wynik uruchom(const std::map<std::string, std::string>& srodowisko = {}) {
        std::string polecenie = "cd '" + katalog + "' && exec env";
        for (const auto& [k, v] : srodowisko) polecenie += " " + k + "='" + v + "'";
        polecenie += " '" + sciezkaZemctl() + "' run --nemro '" + nemro.name +
                     "' --config 1 --mode 550 --branch-list --ini 'konfiguracja' --worker '" + bin +
                     "/zemoptima'";
        Proces p({"/bin/sh", "-c", polecenie});
        Wynik w{p.czekaj(std::chrono::seconds(120)), {}};
        w.wszystko = "== zemctl stdout\n" + p.out() + "\n== zemctl stderr\n" + p.err() + "\n";
        for (const auto& kat : {katalog, logi, bin}) {
            for (const auto& e : fs::directory_iterator(kat)) {
                if (!e.is_regular_file() || e.path().filename() == "zemoptima") continue;
                std::string tresc = czytaj(e.path());
                w.wszystko += "== " + e.path().string() + "\n" + tresc + "\n" +
                              zem::cp1250ToUtf8(tresc) + "\n";
            }
        }
        return w;
    }

    zem::odbc::Database optima{"dbOptima"};
    NemroSerwer nemro;
    std::string rola, katalog, logi, bin;
};

} // namespace

TEST_F(Sekrety, NoPasswordShowsInAnyOutputOfRunsThatSucceedOrFail) {
    const auto& o = optimaServer();
    std::vector<std::string> hasla = {kHasloOptimy,          kZleHasloOptimy,      kZleHasloSysdba,
                                      kZleHasloPlanera,      kDomyslneHasloSysdba, kHasloPlanera,
                                      kFabryczneHasloSysdba, fbSysdbaPassword(),   o.password};
    struct Przypadek {
        const char* nazwa;
        std::function<void()> przygotuj;
        std::map<std::string, std::string> srodowisko;
        int kod;
        const char* slad; // a text the outputs show, so that the case did what it says
    } przypadki[] = {
        {"a run that succeeds", [] {}, {}, 0, "Cały import zakończony pomyślnie!"},
        {"a statement that fails in a stage",
         [&] { wykonajOptima(fmt::format("REVOKE SELECT ON cdn.towary FROM {}", rola)); },
         {},
         1,
         "IMPORT PRZERWANY!"},
        {"a wrong Optima password",
         [&] {
             wykonajOptima(fmt::format("GRANT SELECT ON cdn.towary TO {}", rola));
             nemro.sql("update KONFIMPORT set HASLO = :H", {kZleHasloOptimy});
         },
         {},
         2,
         "error: "},
        {"an Optima server that does not answer",
         [&] {
             nemro.sql("update KONFIMPORT set HASLO = :H, SERWER = :S",
                       {kHasloOptimy, o.downDataSource});
         },
         {},
         2,
         "error: "},
        {"a wrong planer password", [] {}, {{"ZEM_HASLOPLANERA", kZleHasloPlanera}}, 2, "error: "},
        {"a wrong stored SYSDBA password",
         [&] { nemro.sql("update PARAMETRY set WARTSTRING = :P", {kZleHasloSysdba}); },
         {},
         2,
         "error: "},
        {"no stored SYSDBA password, a wrong default one",
         [&] { nemro.sql("update PARAMETRY set WARTSTRING = ' '"); },
         {{"ZEM_DOMYSLNEHASLOSYSDBA", kDomyslneHasloSysdba}},
         2,
         "error: "},
        {"no stored SYSDBA password, the shipped default", [] {}, {}, 2, "error: "},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        c.przygotuj();
        Wynik w = uruchom(c.srodowisko);
        EXPECT_EQ(w.kod, c.kod) << w.wszystko;
        EXPECT_NE(w.wszystko.find(c.slad), std::string::npos) << w.wszystko;
        for (const auto& haslo : hasla) {
            ASSERT_FALSE(haslo.empty());
            EXPECT_EQ(w.wszystko.find(haslo), std::string::npos) << "password " << haslo << " in\n"
                                                                 << w.wszystko;
        }
    }
}

TEST(Dostep, TheWorkerServesOnlyFromARuntimeDirectoryPrivateToItsUser) {
    const char* stary = std::getenv("ZEM_RUNTIME_DIR");
    std::string przywroc = stary ? stary : "";
    passwd* nobody = getpwnam("nobody");
    struct Przypadek {
        const char* nazwa;
        std::function<void(const fs::path&)> przygotuj;
        bool sluzy;
        bool tylkoRoot = false;
    } przypadki[] = {
        {"missing: made private", [](const fs::path&) {}, true},
        {"open to everyone",
         [](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0777);
         },
         false},
        {"open to the group",
         [](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0770);
         },
         false},
        {"owned by another user",
         [&](const fs::path& p) {
             fs::create_directory(p);
             chmod(p.c_str(), 0700);
             ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         false, true},
        {"a link to a private directory",
         [](const fs::path& p) {
             fs::create_directory(p.string() + "-cel");
             chmod((p.string() + "-cel").c_str(), 0700);
             fs::create_directory_symlink(p.string() + "-cel", p);
         },
         false},
    };
    int n = 0;
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        if (c.tylkoRoot && (geteuid() != 0 || !nobody)) continue;
        fs::path katalog = fs::path(tempDir()) / ("okna-dostep" + std::to_string(n++));
        c.przygotuj(katalog);
        setenv("ZEM_RUNTIME_DIR", katalog.c_str(), 1);
        std::string id = std::to_string(getpid()) + "x" + std::to_string(n);
        Proces worker(
            {sciezkaWorkera(), "-tarpov", "-DBFILE=/nie/ma/takiej/bazy.fdb", "-ID=" + id});
        if (c.sluzy) {
            std::optional<uint32_t> uchwyt = oknoWorkera(id);
            ASSERT_TRUE(uchwyt) << worker.err();
            struct stat st {};
            ASSERT_EQ(lstat(katalog.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, geteuid());
            // Without its Nemro database the worker keeps its window open on a close request,
            // and the Firebird engine inside it takes SIGTERM for itself.
            worker.sygnal(SIGKILL);
            worker.czekaj(std::chrono::seconds(30));
        } else {
            EXPECT_EQ(worker.czekaj(std::chrono::seconds(30)), 1) << worker.err();
            EXPECT_NE(worker.err().find(katalog.string()), std::string::npos) << worker.err();
            // Nothing of the worker's is left there for anyone to reach.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(katalog, ec))
                ADD_FAILURE() << "left behind: " << e.path();
        }
    }
    if (stary)
        setenv("ZEM_RUNTIME_DIR", przywroc.c_str(), 1);
    else
        unsetenv("ZEM_RUNTIME_DIR");
}
