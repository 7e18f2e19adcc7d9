// zemctl preview: a run on a copy of a Nemro database behind the Firebird server, which must say
// what the real run then does, leave the database as it was, and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include "ImportFixture.h"
#include "OptimaBuilder.h"
#include "TestHelpers.h"
#include "platform/base/DateTime.h"
#include "platform/firebird/Firebird.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

constexpr int kImportTowarow = 1 << 1, kImportKontrahentow = 1 << 2;
constexpr int kKontrahenciWszystkieDane = 1 << 0, kTowaryWszystkieDane = 1 << 16;

std::set<std::string> pliki(const std::string& katalog) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(katalog, ec))
        out.insert(e.path().string());
    return out;
}

// Everything the database holds that a run could change: every row of every table of its own,
// in the order the database keeps them, and the value of every generator.
std::string zrzut(const NemroSerwer& nemro) {
    zem::fb::Database db;
    db.databaseName = nemro.name;
    db.params = {"user_name=sysdba", "password=" + fbSysdbaPassword(), "lc_ctype=WIN1250"};
    db.connect();
    zem::fb::Transaction t(db, "Zrzut", {"concurrency", "nowait", "read"});
    t.start();
    zem::fb::Statement q(db, t);
    std::vector<std::string> tabele, generatory;
    q.setSql("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where "
             "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null order by 1");
    for (q.open(); !q.eof(); q.next()) tabele.push_back(q.field(size_t{0}).asString());
    q.close();
    q.setSql("select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS where "
             "coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1");
    for (q.open(); !q.eof(); q.next()) generatory.push_back(q.field(size_t{0}).asString());
    q.close();
    std::string z;
    for (const auto& tab : tabele) {
        z += "== " + tab + "\n";
        q.setSql("select * from " + tab);
        for (q.open(); !q.eof(); q.next()) {
            for (size_t i = 0; i < q.fieldCount(); ++i)
                z += (q.field(i).isNull() ? std::string("NULL") : q.field(i).asString()) + "|";
            z += "\n";
        }
        q.close();
    }
    for (const auto& g : generatory) {
        q.setSql("select gen_id(" + g + ", 0) from RDB$DATABASE");
        q.open();
        z += "generator " + g + " " + q.field(size_t{0}).asString() + "\n";
        q.close();
    }
    t.commit();
    return z;
}

// The stages' summary lines of a run's log ("Nowych: ..."), and its rejected records, as the
// screen of zemctl run or a journal show them.
std::vector<std::string> podsumowaniaEtapow(const std::string& tekst) {
    std::vector<std::string> w;
    for (const auto& l : linie(tekst)) {
        auto at = l.find("Nowych");
        if (at == std::string::npos) continue;
        std::string s = l.substr(at);
        // Only the stage's own line: the counters of one warehouse or page are indented deeper.
        size_t od = l.rfind(" log          ", at);
        std::string przed =
            od == std::string::npos ? l.substr(0, at) : l.substr(od + 14, at - od - 14);
        if (przed.size() <= 2) w.push_back(s);
    }
    return w;
}

std::set<std::string> odrzuty(const std::string& tekst) {
    std::set<std::string> w;
    for (const auto& l : linie(tekst)) {
        auto at = l.find("ODRZUT: ");
        if (at != std::string::npos) w.insert(l.substr(at));
    }
    return w;
}

class Preview : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi");
        if (IsSkipped()) return;
        std::string nazwa = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tmp = tempDir() + "/podglad-" + std::to_string(getpid()) + "-" + nazwa;
        dzienniki = tempDir() + "/dzienniki-" + std::to_string(getpid()) + "-" + nazwa;
        zachowane = tempDir() + "/zachowane-" + std::to_string(getpid()) + "-" + nazwa;
        for (const auto& k : {tmp, dzienniki, zachowane}) fs::remove_all(k);
        fs::create_directories(tmp);
    }
    void TearDown() override {
        if (tmpfs) umount(tmp.c_str());
    }

    // Goods and contractors with every update option; the detailed log on, into the
    // customer's log directory.
    void konfiguracja(int id) {
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA, "
                  "IDODDZIALU, INFOBLOB) values (:ID, 'podgląd', :S, :L, :H, 1, :I, :A, :K, 1, 1, "
                  "0, 'C_CENY_IMPORT_DETAL=1')",
                  {id, o.dataSource, o.user, o.password, kImportTowarow | kImportKontrahentow,
                   kKontrahenciWszystkieDane | kTowaryWszystkieDane, logi});
    }

    void sqlOptimy(const std::string& tekst) {
        zem::odbc::Statement q(optima);
        q.setSql(tekst);
        q.execute();
    }
    Proces zemctl(std::vector<std::string> argv) {
        argv.insert(argv.begin(), sciezkaZemctl());
        argv.insert(argv.end(), {"--worker", sciezkaWorkera()});
        return Proces(argv);
    }
    Proces run(int id) {
        return zemctl({"run", "--nemro", nemro.name, "--config", std::to_string(id),
                       "--journal-dir", dzienniki});
    }
    Proces preview(int id, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"preview",          "--nemro",  nemro.name, "--config",
                                         std::to_string(id), "--tmpdir", tmp};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return zemctl(argv);
    }
    // The one journal kept with the preview.
    std::string dziennikPodgladu() {
        for (const auto& p : pliki(zachowane))
            if (fs::path(p).filename().string().rfind("1-", 0) == 0) return czytaj(p);
        return {};
    }

    std::string tmp, dzienniki, zachowane;
    bool tmpfs = false;
};

} // namespace

TEST_F(Preview, SaysWhatTheRealRunThenDoesAndLeavesTheDatabaseAsItWas) {
    OptimaBuilder b(optima);
    b.towar({{"Twr_Kod", "abc"}, {"Twr_Nazwa", "Pierwszy"}});
    b.towar({{"Twr_Kod", "T2"}, {"Twr_Nazwa", "Drugi"}});
    int k1 = b.kontrahent({{"Knt_Kod", "ALFA"}, {"Knt_Nazwa1", "Alfa"}});
    b.kontrahent({{"Knt_Kod", "BETA"}, {"Knt_Nazwa1", "Beta"}});
    konfiguracja(1);
    Proces pierwszy = run(1);
    ASSERT_EQ(pierwszy.czekaj(), 0) << pierwszy.out() << pierwszy.err();

    // Since then in Optima: goods whose catalogue index another item holds, new goods, a goods
    // item and a contractor renamed, a new contractor.
    b.towar({{"Twr_Kod", "ABC"}, {"Twr_Nazwa", "Trzeci"}});
    b.towar({{"Twr_Kod", "T4"}, {"Twr_Nazwa", "Czwarty"}});
    sqlOptimy("update CDN.Towary set Twr_Nazwa = 'Drugi zmieniony' where Twr_Kod = 'T2'");
    sqlOptimy("update CDN.Kontrahenci set Knt_Nazwa1 = 'Alfa zmieniona' where Knt_KntId = " +
              std::to_string(k1));
    b.kontrahent({{"Knt_Kod", "GAMMA"}, {"Knt_Nazwa1", "Gamma"}});
    // A procedure of the customer's that reaches another database.
    nemro.sql("CREATE PROCEDURE SP_POWIADOM AS BEGIN EXECUTE STATEMENT 'delete from POCZTA' "
              "ON\n  EXTERNAL 'localhost:/crm/poczta.fdb'; END");
    auto logiPrzed = pliki(logi);
    std::string przed = zrzut(nemro);

    Proces p = preview(1, {"--keep", zachowane});
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    EXPECT_EQ(zrzut(nemro), przed);
    EXPECT_EQ(pliki(logi), logiPrzed) << "the run on the copy wrote into the customer's logs";
    EXPECT_TRUE(pliki(tmp).empty()) << *pliki(tmp).begin();

    Proces drugi = run(1);
    ASSERT_EQ(drugi.czekaj(), 0) << drugi.out() << drugi.err();
    std::string podglad = p.out(), realny = drugi.out();
    // The stages counted the same, and rejected the same records.
    auto oczekiwane = podsumowaniaEtapow(realny);
    ASSERT_EQ(oczekiwane.size(), 2u) << realny;
    EXPECT_EQ(podsumowaniaEtapow(dziennikPodgladu()), oczekiwane) << dziennikPodgladu();
    EXPECT_EQ(odrzuty(podglad), odrzuty(realny)) << podglad;
    ASSERT_EQ(odrzuty(realny).size(), 1u) << realny;
    // The table says it in columns: add, update, unchanged, reject.
    EXPECT_EQ(oczekiwane[0], "Nowych łącznie: 1, starych łącznie: 1, odrzutow łącznie: 1, "
                             "zaktualizowanych łącznie: 1");
    EXPECT_HAS(podglad, "  goods and prices                                     1         1"
                        "          1         1\n    odrzutow łącznie: 1\n");
    EXPECT_HAS(podglad, "  contractors                                          1         1"
                        "          1         0\n");
    for (const char* s :
         {"  copy of the Nemro database (gbak)  0:00:", "  the run on the copy ",
          "  exit status: 0 (the run ended normally)", "Rejected records: 1 (each text once)\n",
          "The run's journal and logs are kept in ",
          "The copy's system tables show these:\n  procedure SP_POWIADOM: sends "
          "statements to another database (ON EXTERNAL)\n"})
        EXPECT_HAS(podglad, s);
    // The detailed log of the run is kept beside its journal, not in the customer's logs.
    bool logRunu = false;
    for (const auto& n : pliki(zachowane))
        logRunu |= fs::path(n).filename().string().rfind("optima_", 0) == 0;
    EXPECT_TRUE(logRunu);
}

TEST_F(Preview, AStopDuringTheRunLeavesNothingBehind) {
    OptimaBuilder b(optima);
    b.towar({{"Twr_Kod", "T1"}});
    konfiguracja(1);
    std::string przed = zrzut(nemro);
    struct Przypadek {
        const char* nazwa;
        int sygnal;
    };
    // SIGTERM: zemctl stops the run and cleans up itself. SIGKILL: zemctl is gone at once; the
    // worker, left without its controller, ends by itself, and then the guard cleans up.
    for (const auto& c : {Przypadek{"SIGTERM", SIGTERM}, Przypadek{"SIGKILL", SIGKILL}}) {
        SCOPED_TRACE(c.nazwa);
        // The goods stage waits for the goods table, which this test holds.
        sqlOptimy("BEGIN");
        sqlOptimy("LOCK TABLE cdn.Towary IN ACCESS EXCLUSIVE MODE");
        Proces p = preview(1);
        bool wEtapie = false;
        for (int i = 0; i < 3000 && !wEtapie && p.zyje(); ++i) {
            for (const auto& n : pliki(tmp))
                if (fs::path(n).filename().string().rfind("1-", 0) == 0)
                    wEtapie |= czytaj(n).find("Import towarów...") != std::string::npos;
            if (!wEtapie) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!wEtapie) sqlOptimy("ROLLBACK");
        ASSERT_TRUE(wEtapie) << p.out() << p.err();
        p.sygnal(c.sygnal);
        if (c.sygnal == SIGTERM) {
            bool poproszony = false;
            for (int i = 0; i < 3000 && !poproszony && p.zyje(); ++i) {
                poproszony = p.err().find("asking the worker to stop") != std::string::npos;
                if (!poproszony) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // zemctl may have asked, and the run ended, between two looks.
            poproszony =
                poproszony || p.err().find("asking the worker to stop") != std::string::npos;
            sqlOptimy("ROLLBACK");
            ASSERT_TRUE(poproszony) << p.err();
            EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
            EXPECT_HAS(p.out(), "  exit status: 1 (the run was interrupted)");
        } else {
            p.czekaj();
            EXPECT_FALSE(pliki(tmp).empty()) << "the worker still uses the copy";
            sqlOptimy("ROLLBACK");
            for (int i = 0; i < 3000 && !pliki(tmp).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(pliki(tmp).empty()) << *pliki(tmp).begin();
        EXPECT_EQ(zrzut(nemro), przed);
    }
}

TEST_F(Preview, AStopWhileCopyingEndsTheCopyAndLeavesNothingBehind) {
    konfiguracja(1);
    // A backup tool that says it has started and then waits.
    std::string znacznik = tempDir() + "/gbak-" + std::to_string(getpid()) + ".pid";
    std::string gbak = tempDir() + "/gbak-" + std::to_string(getpid()) + ".sh";
    fs::remove(znacznik);
    std::ofstream(gbak) << "#!/bin/sh\necho $$ >> " << znacznik << "\nexec sleep 600\n";
    fs::permissions(gbak, fs::perms::owner_all);
    setenv("ZEM_PROGRAMGBAK", gbak.c_str(), 1);
    Proces p = preview(1);
    unsetenv("ZEM_PROGRAMGBAK");
    std::vector<std::string> pidy;
    for (int i = 0; i < 3000 && pidy.size() < 2 && p.zyje(); ++i) {
        pidy = linie(czytaj(znacznik));
        if (pidy.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(pidy.size(), 2u) << p.out() << p.err();
    p.sygnal(SIGTERM);
    EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
    EXPECT_HAS(p.err(), "zemctl: stopped while copying");
    EXPECT_TRUE(pliki(tmp).empty()) << *pliki(tmp).begin();
    // Both backup processes are gone (or wait only to be reaped).
    for (const auto& pid : pidy) {
        auto zyje = [&] {
            std::string stat = czytaj("/proc/" + pid + "/stat");
            auto nawias = stat.rfind(')');
            return nawias != std::string::npos && stat.compare(nawias, 3, ") Z") != 0;
        };
        for (int i = 0; i < 500 && zyje(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(zyje()) << pid;
    }
}

TEST_F(Preview, RefusesBeforeCopyingWhenTheFolderHasNotTheSpace) {
    konfiguracja(1);
    struct Przypadek {
        const char* nazwa;
        bool malyTmpfs;
    };
    for (const auto& c : {Przypadek{"the reserve asked for is more than any disk", false},
                          Przypadek{"a file system of 2 MB", true}}) {
        SCOPED_TRACE(c.nazwa);
        if (c.malyTmpfs) {
            tmpfs = geteuid() == 0 && mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=2m") == 0;
            if (!tmpfs) continue; // only root can mount one
        } else {
            setenv("ZEM_PODGLADZAPASMB", "2000000000", 1);
        }
        Proces p = preview(1);
        int kod = p.czekaj();
        unsetenv("ZEM_PODGLADZAPASMB");
        EXPECT_EQ(kod, 2) << p.out() << p.err();
        EXPECT_HAS(p.err(), "not enough space in " + tmp + "/zemctl-preview-");
        EXPECT_HAS(p.err(), "MB are free; give another folder with --tmpdir or TMPDIR");
        EXPECT_HAS(p.err(), "zemctl: the preview was not made: not enough space");
        EXPECT_TRUE(pliki(tmp).empty()) << *pliki(tmp).begin();
    }
}
