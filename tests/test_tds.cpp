// The production driver in the loop: the program's ODBC layer through the FreeTDS ODBC driver to
// the TDS stand-in (tools/tds-standin) in front of the reference Optima database, which answers
// at the protocol level as SQL Server does.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "OptimaFixture.h"
#include "platform/base/DateTime.h"

using zem::DateParts;
using zem::encodeDateTime;
using zem::Value;
using zem::odbc::Database;
using zem::odbc::Error;
using zem::odbc::Statement;

namespace {

#define ZEM_REQUIRE_TDS()                                                                          \
    do {                                                                                           \
        ZEM_REQUIRE_OPTIMA();                                                                      \
        if (zemtest::optimaServer().tdsDataSource.empty())                                         \
            GTEST_SKIP() << "no FreeTDS driver (tdsodbc) or no TDS stand-in";                      \
    } while (0)

void connectTds(Database& db, const std::string& password = zemtest::optimaServer().password) {
    const auto& s = zemtest::optimaServer();
    db.dataSource = s.tdsDataSource;
    db.setParam("USER NAME", s.user);
    db.setParam("PASSWORD", password);
    db.connect();
}

Error failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return Error("", "", 0);
}

} // namespace

// FreeTDS answers a statement that returns neither rows nor a count (SET TEXTSIZE after the
// login) with SQL_NO_DATA to an ODBC 3 application: the connection must stand all the same.
TEST(Tds, ConnectsThroughFreeTdsAsToSqlServerAndRunsTSqlAsWritten) {
    ZEM_REQUIRE_TDS();
    Database db("dbOptima");
    connectTds(db);
    EXPECT_TRUE(db.connected());
    EXPECT_EQ(db.dbmsName(), "Microsoft SQL Server");
    EXPECT_TRUE(db.isSqlServer());
    zemtest::emptyOptima(db);
    Statement q(db);
    q.setSql("SELECT TOP 1 name AS Nazwa FROM CDN.zem_serverproperty WITH (nolock) "
             "WHERE name = :Name");
    q.setParam("Name", "productversion");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("NAZWA").asString(), "productversion");
    EXPECT_EQ(q.recordCount(), 1u);
    // Described before it runs (zemctl check): the metadata of sp_prepare.
    Statement d(db);
    d.setSql("SELECT name AS Nazwa, value FROM CDN.zem_serverproperty WHERE name = :Name");
    d.setParam("Name", "x");
    auto columns = d.describe();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "nazwa");
    EXPECT_EQ(columns[1].name, "value");
}

// Values of every type the Optima columns have travel as SQL Server's types and come back as
// they were, as results and as parameters (the same statement run twice: sp_prepexec, then
// sp_execute).
TEST(Tds, TypesRoundTrip) {
    ZEM_REQUIRE_TDS();
    Database db("dbOptima");
    connectTds(db);
    Statement ddl(db);
    ddl.setSql("CREATE TEMPORARY TABLE zem_typy (i integer, s smallint, b boolean, "
               "d numeric(15, 4), f double precision, t timestamp, v varchar(40), x text, "
               "o bytea, g bigint)");
    ddl.execute();
    const zem::DateTime stamp = encodeDateTime(DateParts{2024, 2, 29, 23, 59, 58, 500});
    std::string binary("\x00\x01\xff\x7f zdj\x0d\x0a", 10);
    Statement ins(db);
    ins.setSql("INSERT INTO zem_typy VALUES (:I, :S, :B = 1, :D, :F, :T, :V, :X, :O, :G)");
    ins.setParam("I", -2147483647);
    ins.setParam("S", 32000);
    ins.setParam("B", 1);
    ins.setParam("D", 12345.6789);
    ins.setParam("F", -0.1);
    ins.setParam("T", Value::dateTime(stamp));
    ins.setParam("V", "Zażółć gęślą jaźń ĄĘ");
    ins.setParam("X", std::string(9000, 'x') + "ń");
    ins.setParam("O", Value::bytes(binary));
    ins.setParam("G", int64_t{9007199254740993});
    ins.execute();
    EXPECT_EQ(ins.rowsAffected(), 1);
    ins.setParam("V", nullptr);
    ins.setParam("I", 0);
    ins.execute();

    Statement q(db);
    q.setSql("SELECT i, s, b, d, f, t, v, x, o, g, d * 2 AS e, v + '!' AS w FROM zem_typy "
             "ORDER BY i");
    q.open();
    ASSERT_EQ(q.recordCount(), 2u);
    EXPECT_EQ(q.field("I").asInt64(), -2147483647);
    EXPECT_EQ(q.field("S").asInt64(), 32000);
    EXPECT_EQ(q.field("B").asInt64(), 1);
    EXPECT_DOUBLE_EQ(q.field("D").asFloat(), 12345.6789);
    EXPECT_DOUBLE_EQ(q.field("E").asFloat(), 24691.3578);
    EXPECT_DOUBLE_EQ(q.field("F").asFloat(), -0.1);
    EXPECT_DOUBLE_EQ(q.field("T").asDateTime(), stamp);
    EXPECT_EQ(q.field("V").asString(), "Zażółć gęślą jaźń ĄĘ");
    EXPECT_EQ(q.field("W").asString(), "Zażółć gęślą jaźń ĄĘ!");
    EXPECT_EQ(q.field("X").asString(), std::string(9000, 'x') + "ń");
    EXPECT_EQ(q.field("O").asBytes(), binary);
    EXPECT_EQ(q.field("G").asInt64(), int64_t{9007199254740993});
    q.next();
    EXPECT_TRUE(q.field("V").isNull());
    EXPECT_TRUE(q.field("W").isNull());
    EXPECT_EQ(q.field("I").asInt64(), 0);

    // A character that Polish_CI_AS's code page lacks is stored as "?" in a varchar column.
    Statement euro(db);
    euro.setSql("SELECT CAST(:T AS varchar(10)) AS t");
    euro.setParam("T", "a€bЖ");
    euro.open();
    EXPECT_EQ(euro.field("T").asString(), "a€b?");
}

// SQL Server cuts text and image values at the session's TEXTSIZE; the program sets it from
// BLOB SIZE (in KB) when it connects.
TEST(Tds, TextAndImageValuesAreCutAtTheSessionsTextSize) {
    ZEM_REQUIRE_TDS();
    Database db("dbOptima");
    db.setParam("BLOB SIZE", "1");
    connectTds(db);
    Statement ddl(db);
    ddl.setSql("CREATE TEMPORARY TABLE zem_blob (x text, o bytea)");
    ddl.execute();
    Statement ins(db);
    ins.setSql("INSERT INTO zem_blob VALUES (:X, :O)");
    ins.setParam("X", std::string(3000, 'a'));
    ins.setParam("O", Value::bytes(std::string(5000, 'b')));
    ins.execute();
    Statement q(db);
    q.setSql("SELECT x, o, substring(x from 1 for 2000) AS krotki FROM zem_blob");
    q.open();
    EXPECT_EQ(q.field("X").asString(), std::string(1024, 'a'));
    EXPECT_EQ(q.field("O").asBytes(), std::string(1024, 'b'));
    // A value of an expression is varchar, which TEXTSIZE leaves whole.
    EXPECT_EQ(q.field("KROTKI").asString(), std::string(2000, 'a'));
}

// What the server refuses reaches the program as SQL Server says it: number and text.
TEST(Tds, RefusalsCarrySqlServersNumberAndText) {
    ZEM_REQUIRE_TDS();
    const auto& s = zemtest::optimaServer();
    {
        Database db("dbOptima");
        Error e = failure([&] { connectTds(db, "Zle-Haslo-" + s.password); });
        EXPECT_EQ(e.nativeCode(), 18456) << e.what();
        EXPECT_NE(std::string(e.what()).find("Login failed for user '" + s.user + "'."),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find(s.password), std::string::npos) << e.what();
        EXPECT_FALSE(db.connected());
    }
    Database db("dbOptima");
    connectTds(db);
    struct Case {
        const char* sql;
        long native;
        std::string text;
    } cases[] = {
        {"SELECT Knt_NieMa FROM CDN.Kontrahenci", 207, "Invalid column name 'Knt_NieMa'."},
        {"SELECT K.Knt_NieMa FROM CDN.Kontrahenci K WHERE K.Knt_KntId = :Id", 207,
         "Invalid column name 'Knt_NieMa'."},
        {"SELECT 1 FROM CDN.NieMaTakiej WITH (nolock)", 208,
         "Invalid object name 'CDN.NieMaTakiej'."},
        {"SELECT 1 / (:Id - 1)", 8134, "Divide by zero error encountered."},
    };
    for (const auto& c : cases) {
        Statement q(db);
        q.setSql(c.sql);
        if (q.hasParam("Id")) q.setParam("Id", 1);
        Error e = failure([&] { q.open(); });
        EXPECT_EQ(e.nativeCode(), c.native) << c.sql << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos)
            << c.sql << ": " << e.what();
        // The connection stays usable after a refusal.
        Statement ok(db);
        ok.setSql("SELECT 1 AS jeden");
        ok.open();
        EXPECT_EQ(ok.field("JEDEN").asInt64(), 1);
    }
}

// A row count after a statement that changes rows; none, and no failure, after one that does
// not.
TEST(Tds, CountsAsSqlServerCountsThem) {
    ZEM_REQUIRE_TDS();
    Database db("dbOptima");
    connectTds(db);
    Statement q(db);
    q.setSql("CREATE TEMPORARY TABLE zem_licz (a integer)");
    q.execute();
    q.setSql("INSERT INTO zem_licz SELECT g FROM generate_series(1, 5) g");
    q.execute();
    EXPECT_EQ(q.rowsAffected(), 5);
    q.setSql("UPDATE zem_licz SET a = a + 1 WHERE a > :Od");
    q.setParam("Od", 2);
    q.execute();
    EXPECT_EQ(q.rowsAffected(), 3);
    q.setSql("SET TEXTSIZE 2048");
    q.execute();
    EXPECT_EQ(q.rowsAffected(), 0);
}
