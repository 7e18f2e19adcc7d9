#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "OptimaFixture.h"
#include "platform/base/DateTime.h"

using zem::encodeDateTime;
using zem::Value;
using zem::odbc::Database;
using zem::odbc::dialectSql;
using zem::odbc::Error;
using zem::odbc::Statement;

// ---------------------------------------------------------------- dialect (no database)

TEST(OdbcDialect, TopBecomesLimitAndNolockGoesForOtherEngines) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"select TOP 10000\r\n  a\r\nfrom CDN.Towary T \r\n order by a ",
         "select\r\n  a\r\nfrom CDN.Towary T \r\n order by a LIMIT 10000 "},
        {"SELECT TOP (5) a FROM t", "SELECT a FROM t LIMIT 5"},
        {"select distinct top 3 a from t", "select distinct a from t LIMIT 3"},
        // TOP 1 of a subquery closes inside its parentheses; the outer SELECT is untouched.
        {"select CAST(CASE WHEN x IS NULL THEN\r\n (SELECT TOP 1 N.a\r\n FROM n N\r\n"
         " WHERE N.b = y\r\n ) ELSE z END AS VARCHAR(30)) c from t",
         "select CAST(CASE WHEN x IS NULL THEN\r\n (SELECT N.a\r\n FROM n N\r\n"
         " WHERE N.b = y LIMIT 1\r\n ) ELSE z END AS VARCHAR(30)) c from t"},
        // An outer TOP skips the derived table and ends after ORDER BY.
        {"SELECT TOP 500\r\n  r, a\r\n FROM (\r\n select r, a from t WITH (nolock)\r\n ) B\r\n"
         "WHERE r > :RowNumber\r\nORDER BY r",
         "SELECT\r\n  r, a\r\n FROM (\r\n select r, a from t\r\n ) B\r\n"
         "WHERE r > :RowNumber\r\nORDER BY r LIMIT 500"},
        {"from A WITH(NOLOCK) join B with ( NoLock ) on x", "from A join B on x"},
        // A trailing comment cannot swallow LIMIT; a ";" ends the statement.
        {"SELECT TOP 1 a FROM t -- last", "SELECT a FROM t LIMIT 1 -- last"},
        {"SELECT TOP 1 a FROM t;", "SELECT a FROM t LIMIT 1;"},
        // Against a set operator the limited SELECT gets parentheses of its own.
        {"SELECT TOP 2 a FROM t UNION ALL SELECT b FROM u",
         "(SELECT a FROM t LIMIT 2) UNION ALL SELECT b FROM u"},
        // Texts, names and comments are not statements.
        {"select 'SELECT TOP 5 with (nolock)' as [top], \"TOP\" /* select top 3 */ from t",
         "select 'SELECT TOP 5 with (nolock)' as [top], \"TOP\" /* select top 3 */ from t"},
        {"select a -- select top 2 x from y with (nolock)\r\nfrom t",
         "select a -- select top 2 x from y with (nolock)\r\nfrom t"},
        // What has no LIMIT form is left for the server to refuse.
        {"SELECT TOP 10 PERCENT a FROM t", "SELECT TOP 10 PERCENT a FROM t"},
        {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", "WITH x AS (SELECT 1 AS a) SELECT a FROM x"},
    };
    for (const auto& c : cases) EXPECT_EQ(dialectSql(c.in, "PostgreSQL"), c.out) << c.in;
}

TEST(OdbcDialect, SqlServerGetsTheTextAsWritten) {
    const char* sql = "SELECT TOP 500 a FROM (select (SELECT TOP 1 b FROM u WITH (nolock)) a "
                      "from t WITH (nolock)) B ORDER BY a";
    EXPECT_EQ(dialectSql(sql, "Microsoft SQL Server"), sql);
    EXPECT_NE(dialectSql(sql, "PostgreSQL"), sql);
}

// ---------------------------------------------------------------- against the reference server

namespace {

class OdbcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        zemtest::connectOptima(db);
        zemtest::emptyOptima(db);
    }
    Database db{"dbOptima"};
};

// The error of a connection attempt, with its message checked for the password.
Error connectError(Database& db) {
    try {
        db.connect();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "connected to " << db.dataSource;
    return Error("", "", 0);
}

} // namespace

TEST_F(OdbcTest, ConnectsToADataSourceAtDirtyReadIsolation) {
    EXPECT_TRUE(db.connected());
    EXPECT_EQ(db.dbmsName(), "PostgreSQL");
    EXPECT_FALSE(db.isSqlServer());
    Statement q(db);
    q.setSql("select current_setting('transaction_isolation') as ISO");
    q.open();
    EXPECT_EQ(q.field("iso").asString(), "read uncommitted");

    // A parameter line with an empty value is left out rather than sent empty.
    db.setParam("PASSWORD", "");
    EXPECT_EQ(db.param("password"), "");
    for (const auto& line : db.params) EXPECT_EQ(line.find("PASSWORD"), std::string::npos);
    db.setParam("blob size", "999");
    db.setParam("BLOB SIZE", "998");
    EXPECT_EQ(db.param("Blob Size"), "998");
}

TEST_F(OdbcTest, NamedParametersAreBoundAtEveryOccurrence) {
    Statement q(db);
    q.setSql(
        "select cast(:A as integer) + cast(:a as integer) as S, cast(:Txt as varchar(40)) as T "
        "where cast(:A as integer) = 20");
    EXPECT_EQ(q.paramNames(), (std::vector<std::string>{"A", "TXT"}));
    const std::string hostile = "x'); drop table cdn.towary; --";
    q.setParam("a", 20);
    q.setParam("TXT", hostile);
    q.open();
    ASSERT_EQ(q.recordCount(), 1u);
    EXPECT_EQ(q.field("s").asInt(), 40);
    EXPECT_EQ(q.field("t").asString(), hostile);
    // The value went to the server beside the text, not in it.
    EXPECT_EQ(q.preparedSql().find("drop"), std::string::npos);
    EXPECT_EQ(q.preparedSql().find(":"), std::string::npos);
    EXPECT_THROW(q.setParam("nope", 1), Error);
    EXPECT_THROW(q.field("nope"), Error);
    q.setParam("A", 21);
    q.open();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_TRUE(q.eof());
}

TEST_F(OdbcTest, ValuesOfEveryKindTravelBothWaysAndNullsStayNull) {
    Statement ddl(db);
    ddl.setSql("create temporary table t (k integer, i integer, b bigint, n numeric(15,2), "
               "f double precision, v varchar(100), x text, d timestamp, y bytea)");
    ddl.execute();
    const auto when = encodeDateTime({2024, 12, 31, 23, 59, 58, 125});
    const std::string polish = "Zażółć gęślą jaźń ŻÓŁĆ — 日本 😀";
    std::string bytes = std::string("\0\x01\xff\x7f", 4) + "PNG";
    Statement ins(db);
    ins.setSql("insert into t values (:K, :I, :B, :N, :F, :V, :X, :D, :Y)");
    ins.setParam("K", 1);
    ins.setParam("I", -7);
    ins.setParam("B", int64_t{1} << 40);
    ins.setParam("N", 1234.56);
    ins.setParam("F", 0.1);
    ins.setParam("V", polish);
    ins.setParam("X", polish + polish);
    ins.setParam("D", Value::dateTime(when));
    ins.setParam("Y", Value::bytes(bytes));
    ins.execute();
    EXPECT_EQ(ins.rowsAffected(), 1);
    ins.clearParams(); // every column NULL but the key
    ins.setParam("K", 2);
    ins.execute();

    Statement q(db);
    q.setSql("select * from t where k = :K");
    q.setParam("K", 1);
    q.open();
    EXPECT_EQ(q.field("I").kind(), Value::Kind::Int);
    EXPECT_EQ(q.field("I").asInt(), -7);
    EXPECT_EQ(q.field("B").asInt64(), int64_t{1} << 40);
    EXPECT_EQ(q.field("N").kind(), Value::Kind::Float);
    EXPECT_DOUBLE_EQ(q.field("N").asFloat(), 1234.56);
    EXPECT_DOUBLE_EQ(q.field("F").asFloat(), 0.1);
    EXPECT_EQ(q.field("V").asString(), polish);
    EXPECT_EQ(q.field("X").asString(), polish + polish);
    EXPECT_EQ(q.field("D").kind(), Value::Kind::Stamp);
    EXPECT_DOUBLE_EQ(q.field("D").asDateTime(), when);
    EXPECT_EQ(q.field("Y").kind(), Value::Kind::Bytes);
    EXPECT_EQ(q.field("Y").asBytes(), bytes);

    q.setParam("K", 2);
    q.open();
    ASSERT_EQ(q.recordCount(), 1u);
    for (const char* c : {"I", "B", "N", "F", "V", "X", "D", "Y"}) {
        EXPECT_TRUE(q.field(c).isNull()) << c;
        EXPECT_EQ(q.field(c).asString(), "") << c;
    }

    // Polish letters in the statement text itself, and an empty text that is not NULL.
    q.setSql("select 'Gęś' || :P as T, '' as E");
    q.setParam("P", "ląd");
    q.open();
    EXPECT_EQ(q.field("T").asString(), "Gęśląd");
    EXPECT_FALSE(q.field("E").isNull());
}

TEST_F(OdbcTest, LongTextsAndPicturesArriveWhole) {
    Statement ddl(db);
    ddl.setSql("create temporary table p (k integer, y bytea, x text)");
    ddl.execute();
    std::string picture(999 * 1024, '\0');
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>((i * 7919u + i / 251u) & 0xFF);
    std::string text;
    while (text.size() < 300000) text += "żółć " + std::to_string(text.size()) + "\r\n";
    Statement ins(db);
    ins.setSql("insert into p values (1, :Y, :X)");
    ins.setParam("Y", Value::bytes(picture));
    ins.setParam("X", text);
    ins.execute();
    Statement q(db);
    q.setSql("select y, x, octet_length(y) as L from p");
    q.open();
    EXPECT_EQ(q.field("L").asInt(), 999 * 1024);
    EXPECT_EQ(q.field("Y").asBytes().size(), picture.size());
    EXPECT_TRUE(q.field("Y").asBytes() == picture);
    EXPECT_EQ(q.field("X").asString(), text);
}

TEST_F(OdbcTest, WholeResultIsOnTheClientForNavigation) {
    Statement q(db);
    q.setSql("select g as N, 'r' || g as T from generate_series(1, 5) g order by g");
    q.open();
    EXPECT_EQ(q.recordCount(), 5u);
    EXPECT_EQ(q.fetchAll(), 5u);
    EXPECT_TRUE(q.bof());
    int sum = 0, n = 0;
    for (; !q.eof(); q.next(), ++n) sum += q.field("n").asInt();
    EXPECT_EQ(n, 5);
    EXPECT_EQ(sum, 15);
    EXPECT_EQ(q.field("N").asInt(), 5); // next past the end stays on the last row
    q.first();
    EXPECT_EQ(q.field("N").asInt(), 1);
    q.last();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.field("N").asInt(), 5);
    EXPECT_TRUE(q.locate("T", "r3"));
    EXPECT_EQ(q.field("N").asInt(), 3);
    EXPECT_TRUE(q.locate("N", 4));
    EXPECT_EQ(q.field("T").asString(), "r4");
    EXPECT_FALSE(q.locate("N", 9));
    EXPECT_EQ(q.field("N").asInt(), 4);
    EXPECT_EQ(q.fieldName(0), "n"); // as the server reports it; looked up without case
    // The connection is free while the rows are read: another statement runs in between.
    Statement other(db);
    other.setSql("select 1 as X");
    other.open();
    EXPECT_EQ(other.field("X").asInt(), 1);
    q.next();
    EXPECT_EQ(q.field("N").asInt(), 5);
    q.close();
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.field("N").isNull());
    // Opening what returns no rows is an error; executing it is not.
    q.setSql("create temporary table z (a int)");
    EXPECT_THROW(q.open(), Error);
    q.setSql("insert into z values (1), (2)");
    q.execute();
    EXPECT_EQ(q.rowsAffected(), 2);
}

namespace {

uint64_t bitsOf(double d) {
    uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The same kind and the same content; numbers and stamps to the bit, so -0.0 is not 0.0.
::testing::AssertionResult sameValue(const Value& got, const Value& want) {
    if (got.kind() != want.kind())
        return ::testing::AssertionFailure() << "kind " << static_cast<int>(got.kind())
                                             << " instead of " << static_cast<int>(want.kind());
    if (want.kind() == Value::Kind::Float || want.kind() == Value::Kind::Stamp) {
        if (bitsOf(got.asFloat()) == bitsOf(want.asFloat())) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << std::hex << "bits " << bitsOf(got.asFloat())
                                             << " instead of " << bitsOf(want.asFloat());
    }
    if (got == want) return ::testing::AssertionSuccess();
    std::string g = got.asString(), w = want.asString();
    return ::testing::AssertionFailure()
           << g.size() << " bytes \"" << g.substr(0, 40) << "\" instead of " << w.size() << " \""
           << w.substr(0, 40) << "\"";
}

std::string letters(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Every byte value, NUL among them, at shifting places.
std::string binary(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return s;
}

} // namespace

// Whatever a fetched value is, it comes back as it went in: the extremes of every kind, texts
// and binary data at the lengths where their length needs one more byte, and a row larger than
// a block of the fetched rows, between smaller ones, reached in order and back and forth.
TEST_F(OdbcTest, FetchedValuesComeBackExactly) {
    Statement ddl(db);
    ddl.setSql("create temporary table e (k integer, i bigint, f double precision, "
               "d timestamp(3), x text, y bytea)");
    ddl.execute();
    auto stamp = [](zem::DateParts p) { return Value::dateTime(encodeDateTime(p)); };
    const size_t block = 1024 * 1024;
    struct Case {
        const char* what;
        Value i, f, d, x, y;
    } cases[] = {
        {"NULL of every kind", {}, {}, {}, {}, {}},
        {"the smallest", std::numeric_limits<int64_t>::min(), -0.0, stamp({1900, 1, 1, 0, 0, 0, 1}),
         "", Value::bytes("")},
        {"the largest", std::numeric_limits<int64_t>::max(), std::numeric_limits<double>::max(),
         stamp({9999, 12, 31, 23, 59, 59, 999}), "Zażółć gęślą jaźń — 日本 😀",
         Value::bytes(std::string("\0\0PNG\0", 6))},
        {"lengths of one byte", -1, std::numeric_limits<double>::denorm_min(),
         stamp({2024, 2, 29, 12, 30, 15, 125}), letters(127), Value::bytes(binary(127))},
        {"lengths of two bytes", 0, 0.1, stamp({1999, 12, 31, 23, 59, 58, 7}), letters(128),
         Value::bytes(binary(16383))},
        {"lengths of three bytes", 1, -1e300, stamp({2000, 1, 1, 0, 0, 0, 0}), letters(16384),
         Value::bytes(binary(16384))},
        {"a row larger than a block", 2, 1.5, stamp({2030, 6, 15, 8, 0, 0, 500}),
         letters(block + 1), Value::bytes(binary(block + 1))},
        {"the row after it", 3, -2.5, stamp({2030, 6, 15, 8, 0, 0, 501}), "z",
         Value::bytes(std::string(1, '\0'))},
        // Whole numbers are kept in as few bytes as they need: the edges of those lengths, and
        // floats on both sides of the largest whole number a double holds exactly.
        {"one byte of a whole number", 63, -64.0, {}, {}, {}},
        {"two bytes of a whole number", 64, 64.0, {}, {}, {}},
        {"negative at two bytes", -65, -65.0, {}, {}, {}},
        {"beyond 32 bits", int64_t{1} << 32, -4294967296.0, {}, {}, {}},
        {"the largest exact float", -(int64_t{1} << 53), 9007199254740991.0, {}, {}, {}},
        {"the smallest exact float", int64_t{1} << 53, -9007199254740991.0, {}, {}, {}},
        {"a float past exactness", 0, 9007199254740992.0, {}, {}, {}},
        {"an infinite float", 0, -std::numeric_limits<double>::infinity(), {}, {}, {}},
    };
    const size_t count = std::size(cases);
    Statement ins(db);
    ins.setSql("insert into e values (:K, :I, :F, :D, :X, :Y)");
    for (size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        ins.setParam("K", static_cast<int>(k));
        ins.setParam("I", c.i);
        ins.setParam("F", c.f);
        ins.setParam("D", c.d);
        ins.setParam("X", c.x);
        ins.setParam("Y", c.y);
        ins.execute();
    }

    Statement q(db);
    q.setSql("select * from e order by k");
    q.open();
    ASSERT_EQ(q.recordCount(), count);
    auto expectRow = [&](size_t k) {
        ASSERT_LT(k, count);
        const Case& c = cases[k];
        EXPECT_EQ(q.field("K").asInt64(), static_cast<int64_t>(k)) << c.what;
        EXPECT_TRUE(sameValue(q.field("I"), c.i)) << c.what;
        EXPECT_TRUE(sameValue(q.field("F"), c.f)) << c.what;
        EXPECT_TRUE(sameValue(q.field("D"), c.d)) << c.what;
        EXPECT_TRUE(sameValue(q.field("X"), c.x)) << c.what;
        EXPECT_TRUE(sameValue(q.field("Y"), c.y)) << c.what;
    };
    size_t n = 0;
    for (; !q.eof(); q.next()) expectRow(n++);
    EXPECT_EQ(n, count);
    q.first();
    expectRow(0);
    q.last();
    expectRow(count - 1);
    for (size_t k : {7, 0, 6, 5, 6, 1, 7}) {
        ASSERT_TRUE(q.locate("K", static_cast<int>(k))) << k;
        expectRow(k);
    }

    // The next page begins with the row larger than a block: the block the statement keeps from
    // the page before stays empty in front of it.
    const size_t large = 6;
    q.setSql("select * from e where k >= :From order by k");
    q.setParam("From", static_cast<int>(large));
    q.open();
    ASSERT_EQ(q.recordCount(), count - large);
    n = large;
    for (; !q.eof(); q.next()) expectRow(n++);
    EXPECT_EQ(n, count);
    q.last();
    expectRow(count - 1);
    q.first();
    expectRow(large);
    ASSERT_TRUE(q.locate("K", static_cast<int>(large + 1)));
    expectRow(large + 1);
}

// Thousands of rows fill several blocks: every row is reached in order, and locate, first and
// last move back and forth between them. locate compares as it always did: numbers as numbers,
// anything else as text, NULL only with NULL, and an empty text counts as the number 0.
// Where the rows of a large result live: in memory as a medium company's do, in a temporary
// file from the first byte, or in memory again when no temporary file can be had.
enum class ResultPlace { Memory, File, NoFile };

class OdbcManyRows : public OdbcTest, public ::testing::WithParamInterface<ResultPlace> {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
        char dir[] = "/tmp/zem-spill-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        spillDir_ = dir;
        const auto place = GetParam();
        ::setenv("TMPDIR", (place == ResultPlace::NoFile ? spillDir_ + "/none" : spillDir_).c_str(),
                 1);
        if (place != ResultPlace::Memory) Statement::setResultMemory(0);
    }
    void TearDown() override {
        Statement::setResultMemory(savedMemory_);
        if (savedTmp_)
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        if (!spillDir_.empty()) ::rmdir(spillDir_.c_str());
    }
    // Mappings of files in the temporary directory: the spilled blocks.
    size_t spilledMappings() const {
        std::ifstream maps("/proc/self/maps");
        size_t n = 0;
        for (std::string line; std::getline(maps, line);)
            if (line.find(spillDir_ + "/") != std::string::npos) ++n;
        return n;
    }
    std::string spillDir_;
    std::optional<std::string> savedTmp_;
    size_t savedMemory_ = Statement::resultMemory();
};

INSTANTIATE_TEST_SUITE_P(Places, OdbcManyRows,
                         ::testing::Values(ResultPlace::Memory, ResultPlace::File,
                                           ResultPlace::NoFile),
                         [](const ::testing::TestParamInfo<ResultPlace>& place) {
                             switch (place.param) {
                             case ResultPlace::Memory:
                                 return std::string("InMemory");
                             case ResultPlace::File:
                                 return std::string("InATemporaryFile");
                             default:
                                 return std::string("InMemoryWithoutATemporaryFile");
                             }
                         });

TEST_P(OdbcManyRows, ManyRowsAreReachedInEveryDirection) {
    Statement q(db);
    q.setSql("select repeat(chr(97 + g % 26), g % 200) as T, "
             "case when g % 1000 = 0 then null else g * 0.5 end as H, g as N "
             "from generate_series(cast(:First as integer), :Last) g order by g");
    const int count = 30000;
    q.setParam("First", 1);
    q.setParam("Last", count);
    q.open();
    ASSERT_EQ(q.recordCount(), static_cast<size_t>(count));
    // Three megabytes of rows: three blocks, each mapped from the file when it spills.
    EXPECT_EQ(spilledMappings() >= 3, GetParam() == ResultPlace::File) << spilledMappings();
    auto textOf = [](int g) { return std::string(g % 200, static_cast<char>('a' + g % 26)); };
    int n = 0, wrong = 0;
    for (; !q.eof(); q.next()) {
        ++n;
        bool ok = q.field("N").asInt() == n && q.field("T").asString() == textOf(n) &&
                  (n % 1000 == 0 ? q.field("H").isNull() : q.field("H").asFloat() == n * 0.5);
        if (!ok && wrong++ == 0) ADD_FAILURE() << "row " << n << ": N " << q.field("N").asInt();
    }
    EXPECT_EQ(n, count);
    EXPECT_EQ(wrong, 0);

    struct Case {
        const char* field;
        Value value;
        int row; // 0: not found, the position stays
    } cases[] = {
        {"N", count - 1, count - 1}, // the last block
        {"N", 2, 2},                 // the first
        {"N", count, count},
        {"H", 7500.5, 15001}, // numbers as numbers
        {"H", Value(), 1000}, // NULL only with NULL
        {"T", textOf(20), 20},
        {"N", "12345", 12345},  // a text against a number: the number's text
        {"H", "7500,5", 15001}, // which for a float is the program's text
        {"T", 0, 200},          // a number against a text: the empty text is 0
        {"N", count + 1, 0},
        {"T", "nie ma", 0},
        {"N", 1, 1},
    };
    int at = q.field("N").asInt();
    for (const auto& c : cases) {
        bool found = q.locate(c.field, c.value);
        EXPECT_EQ(found, c.row != 0) << c.field << " " << c.value.asString();
        if (found) at = c.row;
        EXPECT_EQ(q.field("N").asInt(), at) << c.field << " " << c.value.asString();
        EXPECT_EQ(q.field("T").asString(), textOf(at));
        EXPECT_FALSE(q.eof());
        EXPECT_EQ(q.bof(), at == 1);
    }
    // A walk that goes on after a search has run to the end starts again from the rows it knows
    // where to find, in whichever block the row lies.
    for (int k : {31, 32, 33, 12345, 20000, count - 1}) {
        ASSERT_TRUE(q.locate("N", k));
        ASSERT_FALSE(q.locate("N", count + 1));
        q.next();
        EXPECT_EQ(q.field("N").asInt(), k + 1);
        EXPECT_EQ(q.field("T").asString(), textOf(k + 1));
    }
    q.last();
    EXPECT_EQ(q.field("N").asInt(), count);
    EXPECT_EQ(q.field("T").asString(), textOf(count));
    q.first();
    q.next();
    EXPECT_EQ(q.field("N").asInt(), 2);
    q.first();
    EXPECT_EQ(q.field("N").asInt(), 1);

    // The next page: the statement opened again, with a small result, after the large one.
    q.setParam("First", count + 1);
    q.setParam("Last", count + 3);
    q.open();
    ASSERT_EQ(q.recordCount(), 3u);
    for (int g = count + 1; g <= count + 3; ++g, q.next()) {
        EXPECT_EQ(q.field("N").asInt(), g);
        EXPECT_EQ(q.field("T").asString(), textOf(g));
    }
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.field("N").asInt(), count + 3);
    q.close();
    EXPECT_EQ(q.recordCount(), 0u);
    EXPECT_TRUE(q.field("N").isNull());
    EXPECT_EQ(spilledMappings(), 0u);

    // A large result read ahead by another statement is taken over with its file.
    Statement ahead(db);
    ahead.setSql(q.sql());
    ahead.setParam("First", 1);
    ahead.setParam("Last", count);
    ahead.open();
    ahead.last();
    q.setParam("Last", count);
    q.takeResult(ahead);
    ASSERT_EQ(q.recordCount(), static_cast<size_t>(count));
    EXPECT_EQ(q.field("N").asInt(), 1);
    ASSERT_TRUE(q.locate("N", count - 2));
    EXPECT_EQ(q.field("T").asString(), textOf(count - 2));
    q.first();
    n = 0;
    wrong = 0;
    for (; !q.eof(); q.next())
        if (q.field("N").asInt() != ++n || q.field("T").asString() != textOf(n)) ++wrong;
    EXPECT_EQ(n, count);
    EXPECT_EQ(wrong, 0);
    q.close();
    EXPECT_EQ(spilledMappings(), 0u);
}

TEST_F(OdbcTest, PreparedStatementIsReusedUntilTheTextChanges) {
    // psqlODBC keeps a named server-side statement for every prepared one: its name and the
    // time it was prepared tell whether the server prepared the text again.
    Statement probe(db);
    probe.setSql("select name || ' ' || prepare_time as P from pg_prepared_statements "
                 "where statement like :S");
    auto onServer = [&](const char* marker) {
        probe.setParam("S", std::string("%") + marker + "%");
        probe.open();
        std::vector<std::string> out;
        for (; !probe.eof(); probe.next()) out.push_back(probe.field("P").asString());
        return out;
    };
    Statement q(db);
    q.setSql("select 1 as X /* first */ where 1 = :A");
    q.setParam("A", 1);
    q.open();
    ASSERT_TRUE(q.prepared());
    const auto first = onServer("first");
    ASSERT_EQ(first.size(), 1u);
    q.setSql("  select 1 as X /* first */ where 1 = :A \r\n");
    EXPECT_TRUE(q.prepared());
    EXPECT_EQ(q.param("A").asInt(), 1); // values survive an unchanged text
    q.open();
    q.open();
    EXPECT_EQ(q.recordCount(), 1u);
    EXPECT_EQ(onServer("first"), first);
    q.setSql("select 2 as X /* second */ where 1 = :A");
    EXPECT_FALSE(q.prepared());
    q.open();
    EXPECT_EQ(q.field("X").asInt(), 2);
    EXPECT_EQ(onServer("second").size(), 1u);
}

TEST_F(OdbcTest, TopAndNolockRunOnTheReferenceServer) {
    Statement ins(db);
    ins.setSql("insert into cdn.magazyny (mag_symbol, mag_nazwa) values (:S, :S)");
    for (const char* s : {"A", "B", "C"}) {
        ins.setParam("S", s);
        ins.execute();
    }
    Statement q(db);
    q.setSql("select TOP 2 M.Mag_Symbol, (SELECT TOP 1 M2.Mag_Symbol FROM CDN.Magazyny M2 "
             "WITH (nolock) WHERE M2.Mag_MagId > M.Mag_MagId ORDER BY M2.Mag_MagId) AS Nastepny "
             "from CDN.Magazyny M WITH (nolock) order by M.Mag_MagId desc");
    q.open();
    ASSERT_EQ(q.recordCount(), 2u);
    EXPECT_EQ(q.field("Mag_Symbol").asString(), "C");
    EXPECT_TRUE(q.field("Nastepny").isNull());
    q.next();
    EXPECT_EQ(q.field("MAG_SYMBOL").asString(), "B");
    EXPECT_EQ(q.field("NASTEPNY").asString(), "C");
}

TEST_F(OdbcTest, StatementsSurviveAReconnection) {
    Statement q(db);
    q.setSql("select 7 as X");
    q.open();
    db.disconnect();
    EXPECT_FALSE(q.prepared());
    EXPECT_THROW(q.open(), Error);
    zemtest::connectOptima(db);
    q.open();
    EXPECT_EQ(q.field("X").asInt(), 7);
}

// A page read ahead: opened on a second connection in another thread, then handed to the
// statement that asks for the same query, which reads it as if it had opened it.
TEST_F(OdbcTest, AResultReadOnAnotherConnectionIsTakenOverByTheSameQuery) {
    Database zapas{"dbOptima"};
    zemtest::connectOptima(zapas);
    const std::string sql = "select g as N, 'w' || g as T from generate_series(1, :Do) g";
    Statement q(db), naprzod(zapas);
    q.setSql(sql);
    q.setParam("Do", 3);
    naprzod.setSql("  " + sql + "\n");
    struct Przypadek {
        const char* nazwa;
        Value wartosc;
        bool taSama;
    } przypadki[] = {
        {"same text trimmed, same value", Value(3), true},
        {"another value", Value(4), false},
        {"a null", Value(), false},
    };
    for (const auto& p : przypadki) {
        naprzod.setParam("Do", p.wartosc);
        EXPECT_EQ(q.sameQuery(naprzod), p.taSama) << p.nazwa;
    }
    Statement innyTekst(zapas);
    innyTekst.setSql("select 1 as N where 3 = :Do");
    innyTekst.setParam("Do", 3);
    EXPECT_FALSE(q.sameQuery(innyTekst));

    naprzod.setParam("Do", 3);
    std::async(std::launch::async, [&] { naprzod.open(); }).get();
    q.takeResult(naprzod);
    EXPECT_FALSE(naprzod.isOpen());
    EXPECT_TRUE(q.isOpen());
    ASSERT_EQ(q.recordCount(), 3u);
    std::vector<std::string> wiersze;
    for (; !q.eof(); q.next()) wiersze.push_back(q.field("N").asString() + q.field("T").asString());
    EXPECT_EQ(wiersze, (std::vector<std::string>{"1w1", "2w2", "3w3"}));
    // The statement goes on as its own: opened again, it reads on its own connection.
    q.setParam("Do", 2);
    q.open();
    EXPECT_EQ(q.recordCount(), 2u);
    EXPECT_THROW(q.takeResult(naprzod), Error);
}

// A read that another thread gives up on ends with an error there instead of running on.
TEST_F(OdbcTest, AStatementRunningInAnotherThreadCanBeCancelled) {
    Statement q(db);
    q.cancel(); // nothing runs: nothing happens
    q.setSql("select pg_sleep(30) as S");
    auto czytanie = std::async(std::launch::async, [&] { q.open(); });
    const auto start = std::chrono::steady_clock::now();
    while (czytanie.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        q.cancel();
    EXPECT_THROW(czytanie.get(), Error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    q.setSql("select 5 as X");
    q.open();
    EXPECT_EQ(q.field("X").asInt(), 5);
}

TEST_F(OdbcTest, ServerErrorsCarryTheMessageAndSqlState) {
    Statement q(db);
    q.setSql("select nie_ma_takiej from CDN.Towary");
    try {
        q.open();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.sqlState(), "42703");
        EXPECT_NE(std::string(e.what()).find("nie_ma_takiej"), std::string::npos) << e.what();
        EXPECT_EQ(e.className(), "EDBEngineError");
        EXPECT_EQ(zem::exceptionClassName(e), "EDBEngineError");
    }
}

TEST_F(OdbcTest, AFailureNamesItsStatementAndKeepsTheDriverText) {
    const std::string bad = "select nie_ma_takiej from CDN.Towary";
    const std::string division = "select 1 / (cast(:ZERO as int) - cast(:ZERO as int)) as X";
    const std::string good = "select 7 as X";
    Statement q(db);
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string statement;
        std::string message; // part of what()
    } cases[] = {
        {"server", [&] { q.setSql(bad), q.open(); }, bad, "nie_ma_takiej"},
        {"run", [&] { q.setSql(division), q.setParam("ZERO", 1), q.execute(); }, division,
         "division by zero"},
        {"field", [&] { q.setSql(good), q.open(), q.field("Y"); }, good, "Field Y not found"},
        {"parameter", [&] { q.setParam("NIE_MA", 1); }, good, "Parameter NIE_MA not found"},
        {"connection", [&] { db.disconnect(), q.open(); }, good, "dbOptima is not connected"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(e.statement(), c.statement) << c.name;
            // The message stays the driver's own: the controller and the log show it as is.
            EXPECT_EQ(what.find(c.statement), std::string::npos) << c.name;
        }
    }
    // A failure to connect comes from no statement.
    Database none{"dbOptima"};
    EXPECT_EQ(connectError(none).statement(), "");
}

TEST(OdbcConnection, FailuresAreClearAndNeverShowThePassword) {
    ZEM_REQUIRE_OPTIMA();
    const auto& s = zemtest::optimaServer();
    struct Case {
        std::string dataSource, password, state, words;
    } cases[] = {
        {"zem_nie_ma_takiego", s.password, "IM002", "Data source name not found"},
        {s.dataSource, "Zle-Haslo-" + s.password, "08001", "password authentication failed"},
        {s.downDataSource, s.password, "08001", "Connection refused"},
    };
    for (const auto& c : cases) {
        Database db("dbOptima");
        db.dataSource = c.dataSource;
        db.setParam("USER NAME", s.user);
        db.setParam("PASSWORD", c.password);
        Error e = connectError(db);
        std::string m = e.what();
        EXPECT_EQ(e.sqlState(), c.state) << m;
        EXPECT_NE(m.find(c.words), std::string::npos) << m;
        EXPECT_NE(m.find(c.state), std::string::npos) << m;
        EXPECT_EQ(m.find(c.password), std::string::npos) << m;
        EXPECT_FALSE(db.connected());
    }
}

TEST(OdbcConnection, ScrubRemovesThePasswordFromAnyText) {
    Database db;
    EXPECT_EQ(db.scrub("login failed"), "login failed");
    db.setParam("PASSWORD", "tajne123");
    EXPECT_EQ(db.scrub("PWD=tajne123; login failed (tajne123)"), "PWD=***; login failed (***)");
}
