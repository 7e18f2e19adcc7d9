/*
 * Checks how the import's data module connects: to the Optima company database, to the optional
 * configuration database, and to Nemro. opcjeTestowe turns the reference server's settings into
 * options, Polacz opens the connections from them, and the tests then look at the module's public
 * components. Tests that need the server begin with ZEM_REQUIRE_OPTIMA. The command line is state
 * of the whole process, so a test that depends on -SHOW sets it through CommandLine, which empties
 * it again.
 */
#include <gtest/gtest.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/CommandLine.h"

using zem::OpcjeOptima;
using zem::TDMImportOptima;
using zem::odbc::Error;
using zem::odbc::Statement;

namespace {

OpcjeOptima opcjeTestowe(bool jestSciezka) {
    const auto &s = zemtest::optimaServer();
    return {s.dataSource, jestSciezka ? s.dataSource : "", jestSciezka, s.user, s.password};
}

// The command line of the process for one test.
struct CommandLine {
    explicit CommandLine(std::vector<std::string> args) { zem::setCommandLine(std::move(args)); }
    // Leaves an empty command line and not the previous one, so two guards must not be nested: the
    // inner one would take the arguments of the outer with it.
    ~CommandLine() { zem::setCommandLine(std::vector<std::string>{}); }
};

} // namespace

TEST(DMImportOptima, OpensTheConfigurationDatabaseOnlyWhenItIsNamed) {
    ZEM_REQUIRE_OPTIMA();
    for (bool jestSciezka : {false, true}) {
        TDMImportOptima dm;
        EXPECT_TRUE(dm.Polacz(opcjeTestowe(jestSciezka)));
        EXPECT_TRUE(dm.dbOptima.connected());
        EXPECT_EQ(dm.dbOptimaKonf.connected(), jestSciezka);
        EXPECT_EQ(dm.dbOptima.param("BLOB SIZE"), "999");
        EXPECT_EQ(dm.dbOptima.param("BLOBS TO CACHE"), "65535");
        EXPECT_EQ(dm.dbOptimaKonf.param("USER NAME"),
                  jestSciezka ? zemtest::optimaServer().user : "sa");
        // The pass without a configuration database asks dbOptima and the other pass dbOptimaKonf,
        // so both connections are checked for the isolation level. current_setting is a function
        // of PostgreSQL, on which the reference database runs.
        Statement q(jestSciezka ? dm.dbOptimaKonf : dm.dbOptima);
        q.setSql("select current_setting('transaction_isolation') as I");
        q.open();
        EXPECT_EQ(q.field("I").asString(), "read uncommitted");
    }
}

TEST(DMImportOptima, ConnectingAgainClosesAndOpensAnew) {
    ZEM_REQUIRE_OPTIMA();
    TDMImportOptima dm;
    dm.Polacz(opcjeTestowe(false));
    dm.quPytanie.open(); // the design-time text: every contractor
    EXPECT_TRUE(dm.quPytanie.hasField("Knt_KntId"));
    EXPECT_TRUE(dm.quPytanie.prepared());

    // The full options record of a run passes its fields of the same names.
    struct TOpcjeGImp {
        std::string Serwer, Sciezka;
        bool JestSciezka;
        std::string Login, Haslo;
        int WersjaZrodla;
    } opcje{zemtest::optimaServer().dataSource, "", false, zemtest::optimaServer().user, "", 3};
    // An empty password is left out: the driver's own default (PGPASSWORD here) applies.
    EXPECT_TRUE(dm.Polacz(opcje));
    EXPECT_FALSE(dm.quPytanie.prepared());
    EXPECT_EQ(dm.dbOptima.param("PASSWORD"), "");
    // param answers with an empty text for a missing entry too, so only the raw lines show that no
    // PASSWORD entry was written.
    for (const auto &line : dm.dbOptima.params)
        EXPECT_EQ(line.find("PASSWORD"), std::string::npos);
    dm.quPytanie.setSql(" SELECT GetDate() as DataCzas");
    dm.quPytanie.open();
    EXPECT_GT(dm.quPytanie.field("DataCzas").asDateTime(), 45000.0);
}

TEST(DMImportOptima, AFailedConnectionIsShownOnlyWithShowOne) {
    // The name is matched in any case and the value must be exactly 1: -SHOW=11 or -SHOW alone
    // keeps the message back.
    struct Case {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {{"-SHOW=1"}, true},  {{"-show=1", "-ID=5"}, true}, {{}, false},
        {{"-SHOW=0"}, false}, {{"-SHOW=11"}, false},        {{"-SHOW"}, false},
    };
    // What the driver says of the data source, for comparison.
    zem::odbc::Database direct;
    direct.dataSource = "zem_nie_ma_takiego";
    std::string driverMessage;
    try {
        direct.connect();
    } catch (const Error &e) {
        driverMessage = e.what();
    }
    // An empty text means that the direct connection did not fail, and the comparisons below would
    // then mean nothing.
    ASSERT_FALSE(driverMessage.empty());

    for (const auto &c : cases) {
        CommandLine cl(c.args);
        TDMImportOptima dm;
        OpcjeOptima o{"zem_nie_ma_takiego", "", false, "", ""};
        // An Error is caught within the pass so that this capture is ended before the next one
        // begins; gtest aborts when two captures of one stream overlap.
        testing::internal::CaptureStderr();
        try {
            dm.Polacz(o);
            ADD_FAILURE() << "connected";
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()), driverMessage);
            EXPECT_EQ(e.sqlState(), "IM002");
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.shown
                           ? "Błąd!: Nie mogę nawiązać połączenia z serwerem baz danych Optima\n"
                           : "")
            << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(DMImportOptima, ACompanyDatabaseStaysOpenWhenTheConfigurationDatabaseFails) {
    ZEM_REQUIRE_OPTIMA();
    CommandLine cl({"-SHOW=1"});
    TDMImportOptima dm;
    OpcjeOptima o = opcjeTestowe(true);
    o.Sciezka = zemtest::optimaServer().downDataSource;
    testing::internal::CaptureStderr();
    EXPECT_THROW(dm.Polacz(o), Error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Nie mogę nawiązać"), std::string::npos);
    // Polacz opens the company database first and does not undo that when the second connection
    // throws, so a caller must not take the exception to mean that nothing is open.
    EXPECT_TRUE(dm.dbOptima.connected());
    EXPECT_FALSE(dm.dbOptimaKonf.connected());
}

TEST(DMImportOptima, NemroComponentsLiveOnTheNemroConnection) {
    zem::fb::Database nemro;
    nemro.databaseName = zemtest::freshNemroDatabase();
    nemro.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
    nemro.connect();
    // Declared after nemro and before dm, so that dm is destroyed first and the connection last.
    zem::fb::Transaction domyslna(nemro, "Transaction");
    TDMImportOptima dm;
    dm.attachNemro(nemro, &domyslna);
    ASSERT_TRUE(dm.IBTransaction1);
    EXPECT_EQ(dm.IBTransaction1->params(),
              (std::vector<std::string>{"read_committed", "rec_version", "nowait"}));
    EXPECT_FALSE(dm.IBTransaction1->active());
    EXPECT_EQ(&dm.ibqPytanie->transaction(), dm.IBTransaction1.get());
    EXPECT_EQ(&dm.ibqKONFIMPORT->transaction(), &domyslna);

    dm.IBTransaction1->start();
    dm.ibqPytanie->setSql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA) values (:ID, :NAZWA)");
    dm.ibqPytanie->setParam("ID", 7);
    dm.ibqPytanie->setParam("NAZWA", "Optima główna");
    dm.ibqPytanie->execute();
    // Committed before domyslna starts, so the new row is visible to it at any isolation level.
    dm.IBTransaction1->commit();
    domyslna.start();
    dm.ibqKONFIMPORT->setParam("aIDKONFIMPORT", 7);
    dm.ibqKONFIMPORT->open();
    ASSERT_FALSE(dm.ibqKONFIMPORT->eof());
    EXPECT_EQ(dm.ibqKONFIMPORT->field("NAZWA").asString(), "Optima główna");
    domyslna.commit();

    // Without a default transaction of the Nemro module the query uses IBTransaction1.
    TDMImportOptima sam;
    sam.attachNemro(nemro);
    EXPECT_EQ(&sam.ibqKONFIMPORT->transaction(), sam.IBTransaction1.get());
}
