/*
 * Tests the database module TDMZem against databases made new for each test, first embedded and
 * then on a Firebird server when there is one. Constructing a TDMZem connects it, taking the
 * target from the global that setName() fills and the password through the single TPassDM
 * instance. So a test first resets TPassDM, prepares the database, sets the name, and only then
 * constructs the module. The tests between the two groups use an address where no server answers,
 * to watch the start command, and check how that command is split into words.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "NemroFixture.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Settings.h"

using zem::TDMZem;
using zem::TPassDM;

namespace {

void setName(const std::string& host, const std::string& fullPath) {
    // Splits at the last slash and leaves it with the directory: "/tmp/a/b.fdb" gives "/tmp/a/"
    // and "b.fdb". Without a slash, npos + 1 is 0, so the directory is empty and the whole text is
    // the file name.
    auto slash = fullPath.rfind('/');
    zem::nazwaBazyNemro() = {host, fullPath.substr(0, slash + 1), fullPath.substr(slash + 1)};
}

// Runs one statement on a database opened embedded (before a server or the module opens it).
void runEmbedded(const std::string& path, const std::string& sql) {
    zem::fb::Database db;
    db.databaseName = path;
    db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
    db.connect();
    zem::fb::Transaction t(db, "T");
    t.start();
    zem::fb::Statement q(db, t);
    q.setSql(sql);
    q.execute();
    t.commit();
}

class NemroModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The instance outlives the tests, so a password or an error kept from an earlier one
        // would otherwise show up here.
        TPassDM::instance().reset();
        path = zemtest::freshNemroDatabase();
        setName("", path);
    }
    std::string path;
};

} // namespace

TEST_F(NemroModule, ConnectsEmbeddedAndAnnouncesTheConnection) {
    TDMZem dm;
    EXPECT_TRUE(zem::Polaczony());
    // With no host, the password module tries a name that begins with ":", fails quietly,
    // and the module connects with an empty password, which an embedded database accepts.
    EXPECT_TRUE(TPassDM::instance().HasloSYSDBA.empty());
    EXPECT_FALSE(TPassDM::instance().OpisBledu.empty());
    EXPECT_EQ(dm.GetIRes("select count(*) from POLACZENIA where PROGRAM = 'NEMRO Zem - DATA' "
                         "and WERSJA similar to '[0-9]+.[0-9]+.[0-9]+.[0-9]+'",
                         -1),
              1);
    dm.Rozlacz();
    EXPECT_FALSE(zem::Polaczony());
}

TEST_F(NemroModule, RunLockIsTakenOnceAndReleased) {
    TDMZem dm;
    auto first = dm.ZalozBlokade(105, 7, true, 5);
    EXPECT_TRUE(first.sukces);
    EXPECT_GT(first.idBlokady, 0);
    // The same first two numbers are already locked, so the call reports failure with id 0 and
    // does not throw. A different second number, as in the next call, is a separate lock.
    auto second = dm.ZalozBlokade(105, 7, true, 6);
    EXPECT_FALSE(second.sukces);
    EXPECT_EQ(second.idBlokady, 0);
    EXPECT_TRUE(dm.ZalozBlokade(105, 8, true, 6).sukces); // another configuration
    // The lock's own transaction must be finished after each call, whether or not the lock was
    // obtained.
    EXPECT_FALSE(dm.T_BLOKADY.active());
    dm.UsunBlokade(0, true); // nothing to release
    dm.UsunBlokade(first.idBlokady, true);
    EXPECT_TRUE(dm.ZalozBlokade(105, 7, true, 6).sukces);
    // Without its own transaction and none active, the lock fails quietly.
    EXPECT_FALSE(dm.ZalozBlokade(105, 9, false, 6).sukces);
    dm.Rozlacz();
    dm.UsunBlokade(first.idBlokady, true); // not connected: nothing happens, nothing raised
}

TEST_F(NemroModule, SmallServicesAndTheirFailures) {
    TDMZem dm;
    EXPECT_EQ(dm.GetIRes("select 42 from rdb$database", -1), 42);
    // The second argument is returned when the query gives no row. A query that fails is an error
    // and throws, so the default never hides it. In both cases the read transaction has to be
    // closed afterwards.
    EXPECT_EQ(dm.GetIRes("select 1 from operator where 1 = 0", -7), -7);
    EXPECT_THROW(dm.GetIRes("select nothing from nowhere", 0), zem::Error);
    EXPECT_FALSE(dm.TransactionR.active());

    std::string longName(200, 'x');
    zem::RozpocznijTransakcje(dm.Transaction);
    dm.Query.setSql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (11, :N, "
                    "'JKOWALSKI')");
    dm.Query.setParam("N", longName.substr(0, 121));
    dm.Query.execute();
    zem::ZatwierdzTransakcje(dm.Transaction);
    // The login was stored as JKOWALSKI, so the search ignores case. When nobody matches the
    // answer is 0.
    EXPECT_EQ(dm.SzukajOperatora("", "jkowalski"), 11);
    EXPECT_EQ(dm.SzukajOperatora("", "nobody"), 0);
    // A 200-character name is cut to the 121 the procedure takes.
    EXPECT_EQ(dm.SzukajOperatora(longName, ""), 11);
    EXPECT_FALSE(dm.Transaction.active());

    zem::RozpocznijTransakcje(dm.Transaction);
    dm.DodajWiadomosc(-1, 1, 11, -1, 0, zem::nowLocal(), -1, "Archiwizacja kontrahenta",
                      "Treść\r\nz polskimi znakami", -1, 0);
    // The failing call must not spoil the caller's transaction: the commit below still succeeds
    // and the first message is found, with its line break stored as characters 13 and 10.
    EXPECT_THROW(dm.DodajWiadomosc(-1, 1, -1, -1, 0, zem::nowLocal(), -1, "x", "y", -1, 0),
                 zem::Error);
    zem::ZatwierdzTransakcje(dm.Transaction);
    EXPECT_EQ(dm.GetIRes("select count(*) from WIADOMOSCI where TRESC = 'Treść' || ascii_char(13) "
                         "|| ascii_char(10) || 'z polskimi znakami'",
                         0),
              1);
}

TEST_F(NemroModule, ADatabaseThatDoesNotExistGivesAClearError) {
    setName("", zemtest::tempDir() + "/nie-ma-takiej.fdb");
    try {
        TDMZem dm;
        FAIL();
    } catch (const zem::Error& e) {
        // The message has to name the file, so that the user can see which database was looked
        // for.
        EXPECT_NE(std::string(e.what()).find("nie-ma-takiej.fdb"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(zem::Polaczony());
}

TEST(NemroRestart, ALocalServerThatIsDownRunsTheStartCommandOnce) {
    TPassDM::instance().reset();
    std::string marker = zemtest::tempDir() + "/started.txt";
    struct Case {
        std::string host;
        std::string command;
        int runs;
    } cases[] = {
        {"127.0.0.1/1:", "sh -c 'echo started >> \"$0\"' " + marker, 1},
        {"LOCALHOST/1:", "sh -c 'echo started >> \"$0\"' " + marker, 1},
        {"127.0.0.1/1:", "", 0},
        {"127.0.0.2/1:", "sh -c 'echo started >> \"$0\"' " + marker, 0},
    };
    for (const auto& c : cases) {
        std::remove(marker.c_str());
        setenv("ZEM_FIREBIRDSTARTCOMMAND", c.command.c_str(), 1);
        setName(c.host, "/nowhere/x.fdb");
        // The command starts no server, so the constructor throws in every case; only the number
        // of runs differs.
        EXPECT_THROW(TDMZem dm, zem::Error) << c.host;
        std::ifstream in(marker);
        int lines = 0;
        for (std::string l; std::getline(in, l);) ++lines;
        EXPECT_EQ(lines, c.runs) << c.host << " " << c.command;
    }
    unsetenv("ZEM_FIREBIRDSTARTCOMMAND");
}

TEST(NemroRestart, CommandWordsAreSplitWithoutAShell) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"service firebird3.0 start", {"service", "firebird3.0", "start"}},
        {"  /usr/bin/x  'a b'  \"c \\\" d\" e\\ f ", {"/usr/bin/x", "a b", "c \" d", "e f"}},
        {"x; rm -rf /", {"x;", "rm", "-rf", "/"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(zem::slowaPolecenia(c.in), c.out) << c.in;
}

class NemroServer : public ::testing::Test {
protected:
    // The database name is not set here: the stored password and the PLANER login must be in place
    // first, and each test sets the name after them.
    void SetUp() override {
        if (zemtest::fbServer().empty()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        TPassDM::instance().reset();
        path = zemtest::freshNemroDatabase();
    }
    void storePassword(const std::string& password) {
        // GEN_ID with step 0 reads the generator without moving it on.
        runEmbedded(path, "insert into PARAMETRY (IDPARAMETRY, NAME, WARTSTRING, IDREPKOPIE) "
                          "values (1, 'C_KNF_SYSDBA_PASSWORD', '" +
                              password + "', GEN_ID(BAZA_NR, 0))");
    }
    void addPlaner() {
        // Firebird's client takes ISC_PASSWORD as its default password. It is set only for the
        // script; left in place, it could let later connections succeed without the password under
        // test.
        setenv("ISC_PASSWORD", zemtest::fbSysdbaPassword().c_str(), 1);
        zemtest::runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/nemro-db add-planer " +
                          zemtest::fbServer() + " '" + path + "'");
        unsetenv("ISC_PASSWORD");
    }
    std::string path;
};

TEST_F(NemroServer, ConnectsWithTheStoredPasswordThroughThePlanerLogin) {
    storePassword(zemtest::fbSysdbaPassword());
    addPlaner();
    setName(zemtest::fbServer() + ":", path);
    TDMZem dm;
    EXPECT_TRUE(zem::Polaczony());
    EXPECT_EQ(TPassDM::instance().HasloSYSDBA, zemtest::fbSysdbaPassword());
    // This row shows that the password was fetched by a separate connection logged in as PLANER.
    EXPECT_EQ(dm.GetIRes("select count(*) from POLACZENIA where PROGRAM = 'NEMRO Zem - CONFIG' "
                         "and UZYTKOWNIK = 'PLANER'",
                         -1),
              1);
    EXPECT_TRUE(dm.ZalozBlokade(105, 1, true, 1).sukces);
}

TEST_F(NemroServer, BlankStoredPasswordFallsBackToTheDefaultSetting) {
    storePassword("   ");
    addPlaner();
    setName(zemtest::fbServer() + ":", path);
    // Three spaces count as no password, so the module turns to this setting. It is needed only
    // while the constructor runs.
    setenv("ZEM_DOMYSLNEHASLOSYSDBA", zemtest::fbSysdbaPassword().c_str(), 1);
    TDMZem dm;
    unsetenv("ZEM_DOMYSLNEHASLOSYSDBA");
    EXPECT_TRUE(zem::Polaczony());
}

TEST_F(NemroServer, AWrongPasswordIsRefusedWithTheDatabaseMessageAndNeverShown) {
    storePassword("zle-haslo-123");
    addPlaner();
    setName(zemtest::fbServer() + ":", path);
    try {
        TDMZem dm;
        FAIL();
    } catch (const zem::Error& e) {
        std::string m = e.what();
        // The database's own explanation must reach the user, but without the password that was
        // tried.
        EXPECT_NE(m.find("password"), std::string::npos) << m;
        EXPECT_EQ(m.find("zle-haslo-123"), std::string::npos) << m;
    }
    EXPECT_FALSE(zem::Polaczony());
}

TEST_F(NemroServer, AHostWithoutItsColonOnlyWorksForThePasswordModule) {
    storePassword(zemtest::fbSysdbaPassword());
    addPlaner();
    setName(zemtest::fbServer(), path); // no ":" after the host
    EXPECT_THROW(TDMZem dm, zem::Error);
    // The password module adds the colon itself, so it still reads the password, while the main
    // connection uses the host as given and fails.
    EXPECT_EQ(TPassDM::instance().HasloSYSDBA, zemtest::fbSysdbaPassword());
}
