// What check proves before a first run: every procedure, hook, table and column of Nemro and
// every Optima statement that the stages of a configuration need. Each broken installation is
// the fresh reference pair with one small change, and check names exactly that one object.

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "ImportFixture.h"
#include "OptimaBuilder.h"
#include "TestHelpers.h"
#include "host/AdminKontrakt.h"
#include "platform/base/DateTime.h"

using namespace zemtest;
using zem::Value;

namespace {

// The finding lines of check's text: the list under the contract's heading.
std::vector<std::string> ustalenia(const std::string& wyjscie) {
    std::vector<std::string> out;
    bool w = false;
    for (const auto& l : linie(wyjscie)) {
        if (l.rfind("Contract of the selected stages", 0) == 0) {
            w = true;
            continue;
        }
        if (!w) continue;
        if (l.empty()) break;
        if (l.rfind("  - ", 0) == 0) out.push_back(l);
    }
    return out;
}

// Every stage a full run can take: goods with pictures and descriptions, stock, contractors,
// contact persons, invoices, warehouse documents, both archivings with both notices.
constexpr int kWszystko = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 21) | (1 << 22) |
                          (1 << 25) | (1 << 26) | (1 << 27) | (1 << 28) | (1 << 29) | (1 << 30);

class Check : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi");
        if (IsSkipped()) return;
        OptimaBuilder b(optima);
        b.magazyn({{"Mag_Symbol", "MAG1"}});
    }

    // The configuration reads both Optima databases from the reference one.
    void konfiguracja() {
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, "
                  "OPCJE, OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, "
                  "INFOBLOB) values (1, 'wszystko', :S, :S2, :L, :H, 0, :O, :K, 1, 1, 0, "
                  "'C_CENY_IMPORT_DETAL=1')",
                  {o.dataSource, o.dataSource, o.user, o.password, kWszystko, logi});
    }

    Proces check(std::vector<std::string> dodatkowe = {}) {
        std::vector<std::string> argv = {sciezkaZemctl(), "check", "--nemro",  nemro.name,
                                         "--config",      "1",     "--worker", sciezkaWorkera()};
        argv.insert(argv.end(), dodatkowe.begin(), dodatkowe.end());
        return Proces(argv);
    }

    void optimaSql(const std::string& sql) {
        zem::odbc::Statement q(optima);
        q.setSql(sql);
        q.execute();
    }
};

} // namespace

TEST_F(Check, TheReferenceInstallationProvesCleanAndSaysHowLongItTook) {
    konfiguracja();
    Proces c = check();
    ASSERT_EQ(c.czekaj(), 0) << c.out() << c.err();
    EXPECT_TRUE(ustalenia(c.out()).empty()) << c.out();
    EXPECT_HAS(c.out(),
               "every procedure, hook, table, column and statement the run needs is there");
    EXPECT_HAS(c.out(), "Contract of the selected stages (proven in ");
    EXPECT_HAS(c.out(), "No warnings.");
}

TEST_F(Check, EachBrokenInstallationGivesExactlyOneFindingNamingItsObject) {
    struct Przypadek {
        const char* nazwa;
        std::vector<std::string> nemro;
        std::vector<std::string> optima;     // the change
        std::vector<std::string> naprawa;    // and its undoing: the Optima database is shared
        std::vector<std::string> oczekiwane; // in the one finding line
    };
    const char* slownik = "CREATE OR ALTER PROCEDURE SP_WYDAJDODAJPOZYCJESLOWNIKA ";
    const Przypadek przypadki[] = {
        {"missing import procedure",
         {"DROP PROCEDURE SP_IMPORTUJSTANYMAG"},
         {},
         {},
         {"Nemro procedure SP_IMPORTUJSTANYMAG: is missing (needed by stock levels)"}},
        {"missing hook",
         {"DROP PROCEDURE SP_ON_AFTER_I_KONTAKTY"},
         {},
         {},
         {"Nemro procedure SP_ON_AFTER_I_KONTAKTY: is missing (needed by contact persons)"}},
        {"an input missing",
         {std::string(slownik) + "(AIDTYPU INTEGER, ANAZWA VARCHAR(80), AIDOPERATORA INTEGER) "
                                 "RETURNS (AID INTEGER) AS BEGIN AID = 1; END"},
         {},
         {},
         {"Nemro procedure SP_WYDAJDODAJPOZYCJESLOWNIKA: has no input AIDODDZIALU "
          "(needed by warehouses)"}},
        {"two inputs in the other order",
         {std::string(slownik) +
          "(AIDTYPU INTEGER, ANAZWA VARCHAR(80), AIDOPERATORA INTEGER, "
          "AIDODDZIALU INTEGER) RETURNS (AID INTEGER) AS BEGIN AID = 1; END"},
         {},
         {},
         {"Nemro procedure SP_WYDAJDODAJPOZYCJESLOWNIKA: has input AIDOPERATORA at position 3, "
          "the program sends AIDODDZIALU there"}},
        {"an output missing",
         {std::string(slownik) + "(AIDTYPU INTEGER, ANAZWA VARCHAR(80), AIDODDZIALU INTEGER, "
                                 "AIDOPERATORA INTEGER) RETURNS (AIDX INTEGER) AS BEGIN AIDX = 1; "
                                 "END"},
         {},
         {},
         {"Nemro procedure SP_WYDAJDODAJPOZYCJESLOWNIKA: has no output AID"}},
        {"a text input where a number goes",
         {std::string(slownik) +
          "(AIDTYPU VARCHAR(10), ANAZWA VARCHAR(80), AIDODDZIALU INTEGER, "
          "AIDOPERATORA INTEGER) RETURNS (AID INTEGER) AS BEGIN AID = 1; END"},
         {},
         {},
         {"input AIDTYPU is VARCHAR(10), the program sends a number"}},
        {"a named Nemro column missing",
         {"ALTER TABLE PARAMETRY DROP WARTINTEGER"},
         {},
         {},
         {"Nemro column WARTINTEGER: is missing (needed by archiving of contractors)"}},
        {"a missing Optima column",
         {},
         {"ALTER TABLE cdn.towary RENAME COLUMN twr_sww TO twr_sww_x"},
         {"ALTER TABLE cdn.towary RENAME COLUMN twr_sww_x TO twr_sww"},
         {"Optima column twr_sww: is missing (\"... FROM CDN.Towary ...\" is refused) "
          "(needed by goods)"}},
        {"an Optima column of an unreadable type",
         {},
         {"ALTER TABLE cdn.towary ALTER COLUMN twr_wagakg TYPE varchar(20)"},
         {"ALTER TABLE cdn.towary ALTER COLUMN twr_wagakg TYPE numeric(15, 4) "
          "USING twr_wagakg::numeric"},
         {"Optima column Twr_WagaKG: is a text", "the stage reads a number (needed by goods)"}},
        {"a statement the data source refuses",
         {},
         {"ALTER TABLE cdn.dokdefinicje RENAME TO dokdefinicje_x"},
         {"ALTER TABLE cdn.dokdefinicje_x RENAME TO dokdefinicje"},
         {"Optima statement \"... FROM CDN.TraNag ...\": is refused", "dokdefinicje",
          "(needed by warehouse document headers)"}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        nemro = nowaBazaNaSerwerze();
        konfiguracja();
        for (const auto& s : p.nemro) nemro.sql(s);
        for (const auto& s : p.optima) optimaSql(s);
        Proces c = check();
        const int status = c.czekaj();
        for (const auto& s : p.naprawa) optimaSql(s);
        EXPECT_EQ(status, 1) << c.out() << c.err();
        auto u = ustalenia(c.out());
        ASSERT_EQ(u.size(), 1u) << c.out() << c.err();
        // A name the server reports comes as the server spells it: PostgreSQL folds it to lower
        // case, SQL Server (and the TDS stand-in) keeps the statement's spelling.
        auto male = [](std::string t) {
            for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return t;
        };
        for (const auto& o : p.oczekiwane) EXPECT_HAS(male(u[0]), male(o));
    }
}

TEST_F(Check, JsonGivesTheAnswerAndEachFindingAsObjects) {
    konfiguracja();
    nemro.sql("DROP PROCEDURE SP_ON_BEFORE_I_FAKHEAD");
    Proces c = check({"--json"});
    ASSERT_EQ(c.czekaj(), 1) << c.out() << c.err();
    auto w = linie(c.out());
    ASSERT_FALSE(w.empty());
    int znalezione = 0;
    for (const auto& l : w) {
        EXPECT_EQ(l.front(), '{') << l;
        EXPECT_EQ(l.back(), '}') << l;
        if (l.find("\"type\":\"finding\"") != std::string::npos) {
            ++znalezione;
            EXPECT_EQ(l, "{\"type\":\"finding\",\"object\":\"Nemro procedure "
                         "SP_ON_BEFORE_I_FAKHEAD\",\"problem\":\"is missing\",\"stage\":\"invoice "
                         "headers\"}");
        }
    }
    EXPECT_EQ(znalezione, 1);
    EXPECT_HAS(c.out(), "{\"type\":\"configuration\",\"id\":1,\"name\":\"wszystko\"");
    EXPECT_HAS(c.out(), "{\"type\":\"connection\",\"database\":\"nemro\",\"version\":\"Firebird ");
    EXPECT_HAS(c.out(), "\"database\":\"optima configuration\"");
    EXPECT_EQ(w.back(), "{\"type\":\"summary\",\"status\":1,\"findings\":1,\"warnings\":0}");
    EXPECT_EQ(c.out().find("Prices (INFOBLOB)"), std::string::npos);

    // A database that cannot be reached still ends with the summary.
    Proces d(std::vector<std::string>{sciezkaZemctl(), "check", "--nemro",
                                      fbServer() + ":" + tempDir() + "/brak.fdb", "--config", "1",
                                      "--worker", sciezkaWorkera(), "--json"});
    ASSERT_EQ(d.czekaj(), 2);
    EXPECT_EQ(d.out(), "{\"type\":\"summary\",\"status\":2}\n");
}

// What check accepts of an Optima column's type for what the stage reads. A number stands for a
// date as the program counts days, from 1899-12-30; SQL Server counts them from 1900-01-01, so
// there only a date serves.
TEST(CheckColumns, ANumberServesForADateExceptOnSqlServer) {
    using zem::TOdczyt;
    using K = Value::Kind;
    const std::string_view sqlServer = zem::odbc::kSqlServer;
    struct Przypadek {
        TOdczyt odczyt;
        K jest;
        std::string_view dbms;
        bool czytelna;
    };
    const Przypadek przypadki[] = {
        {TOdczyt::Data, K::Stamp, sqlServer, true},
        {TOdczyt::Data, K::Int, sqlServer, false},
        {TOdczyt::Data, K::Float, sqlServer, false},
        {TOdczyt::Data, K::Text, sqlServer, false},
        {TOdczyt::Data, K::Stamp, "PostgreSQL", true},
        {TOdczyt::Data, K::Int, "PostgreSQL", true},
        {TOdczyt::Data, K::Float, "PostgreSQL", true},
        {TOdczyt::Data, K::Text, "PostgreSQL", false},
        // What is not a date reads on SQL Server as anywhere else.
        {TOdczyt::Liczba, K::Int, sqlServer, true},
        {TOdczyt::Liczba, K::Text, sqlServer, false},
        {TOdczyt::Tekst, K::Int, sqlServer, true},
        {TOdczyt::Dane, K::Text, sqlServer, true},
        {TOdczyt::Dowolny, K::Bytes, sqlServer, true},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(zem::KolumnaCzytelna(p.odczyt, p.jest, p.dbms), p.czytelna)
            << static_cast<int>(p.odczyt) << " " << static_cast<int>(p.jest) << " " << p.dbms;
}

// Describing a statement asks the server what the result would hold and runs nothing: a
// sequence the statement would advance stays where it was.
TEST(OdbcDescribe, DescribesTheResultWithoutRunningTheStatement) {
    ZEM_REQUIRE_OPTIMA();
    zem::odbc::Database db{"dbOptima"};
    connectOptima(db);
    auto sql = [&](const std::string& s) {
        zem::odbc::Statement q(db);
        q.setSql(s);
        q.execute();
    };
    sql("DROP SEQUENCE IF EXISTS cdn.zem_proba");
    sql("CREATE SEQUENCE cdn.zem_proba");
    zem::odbc::Statement q(db);
    q.setSql("select nextval('cdn.zem_proba') as Numer, cast(:Tekst as varchar(10)) as Tekst, "
             "now() as Chwila, cast('x' as bytea) as Dane, 1.5 as Ulamek");
    q.setParam("Tekst", "a");
    auto kolumny = q.describe();
    ASSERT_EQ(kolumny.size(), 5u);
    const Value::Kind rodzaje[] = {Value::Kind::Int, Value::Kind::Text, Value::Kind::Stamp,
                                   Value::Kind::Bytes, Value::Kind::Float};
    for (size_t i = 0; i < kolumny.size(); ++i)
        EXPECT_EQ(zem::odbc::Statement::readsAs(kolumny[i].sqlType), rodzaje[i]) << kolumny[i].name;
    EXPECT_EQ(kolumny[0].name, "numer");
    zem::odbc::Statement s(db);
    s.setSql("select is_called from cdn.zem_proba");
    s.open();
    EXPECT_EQ(s.field("is_called").asString(), "0") << "the statement was run";
    // The statement runs as before after a describe.
    q.open();
    EXPECT_EQ(q.field("Numer").asInt(), 1);
    q.setSql("select no_such_column from cdn.towary");
    try {
        q.describe();
        ADD_FAILURE() << "a statement the server refuses was described";
    } catch (const zem::odbc::Error& e) {
        EXPECT_EQ(e.sqlState(), "42703") << e.what();
    }
    sql("DROP SEQUENCE cdn.zem_proba");
}
