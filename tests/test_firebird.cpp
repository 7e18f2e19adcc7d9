/*
 * Exercises the Firebird layer against real databases: connecting, transactions, SQL statements,
 * stored procedures and the errors they raise. A Database is connected first, a Transaction on it
 * is started, and Statement or StoredProc objects built on both do the work. A statement gets its
 * text, then its parameters, then open() for rows or execute() for a change; a stored procedure
 * learns its parameters from the database. Failures arrive as Error, which carries the message, a
 * code, and the statement or procedure involved. The fixture tests share one connected database
 * each, while the last three manage their own connection.
 */
#include <gtest/gtest.h>

#include <functional>

#include "NemroFixture.h"
#include "platform/firebird/Firebird.h"

using zem::DateTime;
using zem::encodeDateTime;
using zem::Value;
using zem::fb::Database;
using zem::fb::Error;
using zem::fb::Statement;
using zem::fb::StoredProc;
using zem::fb::Transaction;

namespace {

// Gives each test a new database and an open connection, so ids can start at 1 and row counts are
// exact. The transactions and statements are locals of the test body, so they are destroyed before
// the connection they refer to.
class FirebirdTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.databaseName = zemtest::freshNemroDatabase();
        db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
        db.connect();
    }
    Database db;
};

} // namespace

// Three placeholders, :A, :a and :A, are one parameter. Names are reported in upper case, once
// each, in order of first appearance. Setting "a" to 20 fills all three places: the filter 20 = 20
// lets the single row of rdb$database through, and S is 20 + 20 = 40.
TEST_F(FirebirdTest, NamedParametersRepeatedAndWithoutRegardToCase) {
    Transaction tr(db, "T");
    tr.start();
    Statement q(db, tr);
    // The casts give the placeholders a type, which Firebird cannot infer when both operands are
    // parameters.
    q.setSql("select cast(:A as integer) + cast(:a as integer) as S, cast(:b as varchar(10)) as T "
             "from rdb$database where cast(:A as integer) = 20");
    EXPECT_EQ(q.paramNames(), (std::vector<std::string>{"A", "B"}));
    q.setParam("a", 20);
    q.setParam("B", "x");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("s").asInt(), 40);
    EXPECT_EQ(q.field("T").asString(), "x");
    EXPECT_THROW(q.setParam("nope", 1), Error);
    EXPECT_THROW(q.field("nope"), Error);
}

TEST_F(FirebirdTest, ValuesOfEveryKindTravelBothWays) {
    Transaction tr(db, "T");
    tr.start();
    Statement ins(db, tr);
    ins.setSql(
        "insert into WIADOMOSCI (IDWIADOMOSCI, IDOPERATORA, PRIORYTET, DATAAKTYWACJI, TEMAT, "
        "TRESC) values (:ID, :OP, :PR, :DT, :TEMAT, :TRESC)");
    DateTime when = encodeDateTime({2024, 12, 31, 23, 59, 58, 0});
    // Far longer than the 32767 bytes a Firebird VARCHAR can hold, with non-ASCII letters at the
    // very end so that a cut tail or a wrong conversion shows up.
    std::string longText(100000, 'a');
    longText += "żółć";
    ins.setParam("ID", 1);
    ins.setParam("OP", nullptr);
    // Passed as a floating-point number and read back below as the integer 2.
    ins.setParam("PR", 2.0);
    ins.setParam("DT", Value::dateTime(when));
    ins.setParam("TEMAT", "Zażółć gęślą jaźń — 日本");
    ins.setParam("TRESC", longText);
    ins.execute();
    EXPECT_EQ(ins.rowsAffected(), 1);
    Statement sel(db, tr);
    sel.setSql("select * from WIADOMOSCI where IDWIADOMOSCI = :ID");
    sel.setParam("ID", "1"); // a text where the column is an integer
    sel.open();
    ASSERT_FALSE(sel.eof());
    EXPECT_TRUE(sel.field("IDOPERATORA").isNull());
    // A null also reads as 0, so only isNull() tells it from a stored zero.
    EXPECT_EQ(sel.field("IDOPERATORA").asInt(), 0);
    EXPECT_EQ(sel.field("PRIORYTET").asInt(), 2);
    EXPECT_DOUBLE_EQ(sel.field("DATAAKTYWACJI").asDateTime(), when);
    // A character Windows-1250 cannot hold arrives as "?", nothing is cut.
    EXPECT_EQ(sel.field("TEMAT").asString(), "Zażółć gęślą jaźń — ??");
    EXPECT_EQ(sel.field("TRESC").asString(), longText);
    // The insert does not name this column, so it was never given a value.
    EXPECT_TRUE(sel.field("IDTABELI").isNull());
    tr.rollback();
}

// A blob short enough goes inside the call's message and longer ones are written apart; either
// way the stored bytes are the ones given, and an empty blob is not a null one.
TEST_F(FirebirdTest, BlobsKeepTheirBytesWhateverTheirSize) {
    std::string allBytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. The result holds each byte value once, zero included.
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
    const std::string polish = "Zażółć gęślą jaźń\r\n";
    struct Case {
        const char* what;
        std::string picture, text;
    };
    // The sizes sit around the 32767-byte limit of a text: 30000 fits alone but two make 60000,
    // and 40000 is too long by itself. The picture bytes include 0x81, which has no character in
    // Windows-1250, and zeros, so character conversion or stopping at a zero byte would be
    // noticed.
    const Case cases[] = {
        {"both empty", "", ""},
        {"short", allBytes, polish},
        {"together over one message", std::string(30000, '\x81'), std::string(30000, 'x')},
        {"longer than a text can be", std::string(40000, '\0'), polish + std::string(40000, 'y')},
    };
    Transaction tr(db, "T");
    tr.start();
    Statement ins(db, tr), sel(db, tr);
    ins.setSql("insert into TOWARYZDJECIA (IDTOWARU, ZDJECIE, OPISRTF) values (:ID, :Z, :O)");
    sel.setSql("select ZDJECIE, OPISRTF from TOWARYZDJECIA where IDTOWARU = :ID");
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ins.setParam("ID", ++id);
        ins.setParam("Z", Value::bytes(c.picture));
        ins.setParam("O", c.text);
        ins.execute();
        // The same two statements serve all the cases. The result of the previous round is still
        // open here, so setting the parameter and opening again must start a new query.
        sel.setParam("ID", id);
        sel.open();
        ASSERT_FALSE(sel.eof());
        EXPECT_FALSE(sel.field("ZDJECIE").isNull());
        EXPECT_FALSE(sel.field("OPISRTF").isNull());
        EXPECT_EQ(sel.field("ZDJECIE").asBytes(), c.picture);
        EXPECT_EQ(sel.field("OPISRTF").asString(), c.text);
    }
    ins.setParam("ID", ++id);
    // The nulls have to replace the long values left in these parameters by the last case.
    ins.setParam("Z", nullptr);
    ins.setParam("O", nullptr);
    ins.execute();
    sel.setParam("ID", id);
    sel.open();
    EXPECT_TRUE(sel.field("ZDJECIE").isNull());
    EXPECT_TRUE(sel.field("OPISRTF").isNull());
    tr.rollback();
}

TEST_F(FirebirdTest, RowsStreamOrArriveAllAtOnce) {
    Transaction tr(db, "T");
    tr.start();
    Statement ins(db, tr);
    ins.setSql("insert into SLOWNIK (IDSLOWNIKA, IDTYPU, NAZWA) values (:ID, 1, :N)");
    for (int i = 1; i <= 5; ++i) {
        ins.setParam("ID", i);
        ins.setParam("N", "n" + std::to_string(i));
        ins.execute();
    }
    Statement q(db, tr);
    q.setSql("select IDSLOWNIKA from SLOWNIK order by IDSLOWNIKA");
    q.open();
    int sum = 0, n = 0;
    // Reads row by row: 1 + 2 + 3 + 4 + 5 = 15 over 5 rows.
    for (; !q.eof(); q.next(), ++n) sum += q.field("IDSLOWNIKA").asInt();
    EXPECT_EQ(n, 5);
    EXPECT_EQ(sum, 15);
    // The loop has run to the end, so the query is opened again. fetchAll() returns the row count,
    // and first() can then go back to the start.
    q.open();
    EXPECT_EQ(q.fetchAll(), 5u);
    q.first();
    // The type is spelled out to choose the lookup by position, as a bare 0 is also a null pointer
    // constant.
    EXPECT_EQ(q.field(size_t{0}).asInt(), 1);
    q.setSql("select IDSLOWNIKA from SLOWNIK where IDSLOWNIKA > 100");
    q.open();
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.isEmpty());
}

TEST_F(FirebirdTest, PreparedStatementIsReusedUntilTheTextChanges) {
    Transaction tr(db, "T");
    tr.start();
    Statement q(db, tr);
    q.setSql("select 1 as X from rdb$database");
    q.prepare();
    ASSERT_TRUE(q.prepared());
    // Surrounding blanks and line ends do not count as a change of text, so the prepared statement
    // is kept.
    q.setSql("  select 1 as X from rdb$database \r\n");
    EXPECT_TRUE(q.prepared());
    q.setSql("select 2 as X from rdb$database");
    EXPECT_FALSE(q.prepared());
    // No prepare() call is needed: open() prepares the new text itself.
    q.open();
    EXPECT_EQ(q.field("X").asInt(), 2);
    // A commit ends the transaction; the statement stays prepared for the next one.
    tr.commit();
    EXPECT_TRUE(q.prepared());
    // The statement is tied to the Transaction object, so starting that object again is enough to
    // run it once more.
    tr.start();
    q.open();
    EXPECT_EQ(q.field("X").asInt(), 2);
}

TEST_F(FirebirdTest, StoredProcedureParametersComeFromTheDatabase) {
    Transaction tr(db, "T");
    tr.start();
    StoredProc sp(db, tr, "SP_ZALOZBLOKADE");
    std::vector<std::string> names;
    // The list holds outputs before inputs, but setInput() counts inputs only: position 0 is
    // ATYPOBIEKTU, the sixth entry here. With three inputs the valid positions are 0 to 2, which
    // is why 3 is refused below.
    for (const auto& p : sp.params()) names.push_back((p.output ? "O:" : "I:") + p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"O:OOPERATOR", "O:ODATACZASBLOKADY", "O:OIDBLOKADY",
                                               "O:OIDSESJI", "O:OOPIS", "I:ATYPOBIEKTU",
                                               "I:AIDOBIEKTU", "I:AIDSESJI"}));
    sp.setInput(size_t{0}, 105);
    sp.setInput(1, 7);
    sp.setInput("aidsesji", 3);
    sp.execute();
    int first = sp.output("OIDBLOKADY").asInt();
    EXPECT_GT(first, 0);
    // Runs again with the inputs still set. The object is already locked, so the lock id is now 0
    // and OOPERATOR names the holder, session 3 from the first call.
    sp.execute();
    EXPECT_EQ(sp.output("OIDBLOKADY").asInt(), 0);
    EXPECT_EQ(sp.output("OOPERATOR").asString(), "Sesja 3");
    EXPECT_THROW(sp.setInput(3, 1), Error);
    // Constructing an object for an unknown procedure does not throw; it has no inputs, and the
    // failure comes from execute().
    StoredProc missing(db, tr, "SP_NIE_MA_TAKIEJ");
    EXPECT_EQ(missing.inputCount(), 0u);
    EXPECT_THROW(missing.execute(), Error);
}

// Rows in HOOKI steer the hook procedures: NAZWA picks the procedure, and ORESULT and OMESSAGE are
// what it returns. An ORESULT of -999 makes the procedure raise an error with that message
// instead.
TEST_F(FirebirdTest, SelectableProcedureRunsAsAQueryAndItsErrorsCarryTheDatabaseText) {
    Transaction tr(db, "T");
    tr.start();
    Statement fill(db, tr);
    fill.setSql("insert into HOOKI (NAZWA, ORESULT, OMESSAGE) values (:N, :R, :M)");
    fill.setParam("N", "SP_ON_BEFORE_I_TOWARY");
    fill.setParam("R", 1);
    fill.setParam("M", "pomiń etap");
    fill.execute();
    Statement q(db, tr);
    q.setSql("SELECT p.ORESULT, p.OMESSAGE\nFROM SP_ON_BEFORE_I_TOWARY(:AIDKONFIMPORT) p");
    q.setParam("AIDKONFIMPORT", 1);
    q.open();
    EXPECT_EQ(q.field("ORESULT").asInt(), 1);
    EXPECT_EQ(q.field("OMESSAGE").asString(), "pomiń etap");
    fill.setParam("N", "SP_ON_AFTER_I_TOWARY");
    fill.setParam("R", -999);
    fill.setParam("M", "zepsuty hak");
    fill.execute();
    q.setSql("SELECT p.ORESULT, p.OMESSAGE\nFROM SP_ON_AFTER_I_TOWARY(:AIDKONFIMPORT) p");
    q.setParam("AIDKONFIMPORT", 1);
    try {
        q.open();
        // FAIL() returns from the test rather than throwing, so the catch below does not swallow
        // it.
        FAIL() << "the hook should fail";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("zepsuty hak"), std::string::npos) << e.what();
        EXPECT_NE(e.gdsCode(), 0);
        EXPECT_EQ(e.className(), "EIBInterBaseError");
    }
}

TEST_F(FirebirdTest, AFailureNamesItsStatementOrProcedureAndKeepsTheDatabaseText) {
    Transaction tr(db, "T");
    tr.start();
    Statement fill(db, tr);
    fill.setSql("insert into HOOKI (NAZWA, ORESULT, OMESSAGE) values (:N, :R, :M)");
    fill.setParam("N", "SP_ON_AFTER_I_TOWARY");
    fill.setParam("R", -999);
    fill.setParam("M", "zepsuty hak");
    fill.execute();

    const std::string bad = "select NIE_MA from rdb$database";
    const std::string hook = "SELECT p.ORESULT FROM SP_ON_AFTER_I_TOWARY(:AIDKONFIMPORT) p";
    Statement q(db, tr);
    StoredProc missing(db, tr, "SP_NIE_MA_TAKIEJ");
    StoredProc failing(db, tr, "SP_ON_AFTER_I_TOWARY");
    // Never started, so that committing it fails.
    Transaction idle(db, "Idle");
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string statement; // "..." at the end: the text begins so
        std::string procedure;
        std::string message; // part of what()
    } cases[] = {
        {"prepare", [&] { q.setSql(bad), q.open(); }, bad, "", "NIE_MA"},
        {"run", [&] { q.setSql(hook), q.setParam("AIDKONFIMPORT", 1), q.open(); }, hook, "",
         "zepsuty hak"},
        {"field", [&] { q.setSql("select 1 as A from rdb$database"), q.open(), q.field("B"); },
         "select 1 as A from rdb$database", "", "Field B not found"},
        {"parameter", [&] { q.setParam("NIE_MA", 1); }, "select 1 as A from rdb$database", "",
         "Parameter NIE_MA not found"},
        {"unknown procedure", [&] { missing.execute(); }, "EXECUTE PROCEDURE SP_NIE_MA_TAKIEJ",
         "SP_NIE_MA_TAKIEJ", "SP_NIE_MA_TAKIEJ"},
        {"procedure", [&] { failing.setInput(size_t{0}, 1), failing.execute(); },
         "EXECUTE PROCEDURE SP_ON_AFTER_I_TOWARY ...", "SP_ON_AFTER_I_TOWARY", "zepsuty hak"},
        {"input", [&] { failing.setInput(5, 1); }, "", "SP_ON_AFTER_I_TOWARY",
         "SP_ON_AFTER_I_TOWARY has no input parameter at position 5"},
        {"transaction", [&] { idle.commit(); }, "", "", "Transaction Idle is not active"},
    };
    // The cases run in order and depend on it: "parameter" expects the statement text that "field"
    // left in q.
    for (const auto& c : cases) {
        try {
            c.run();
            // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
            // Only the three dots are removed, so the space before them must match too and the
            // procedure name has to end there.
            if (c.statement.ends_with("...")) {
                EXPECT_TRUE(
                    e.statement().starts_with(c.statement.substr(0, c.statement.size() - 3)))
                    << c.name << ": " << e.statement();
            } else {
                EXPECT_EQ(e.statement(), c.statement) << c.name;
            }
            EXPECT_EQ(e.procedure(), c.procedure) << c.name;
            // The message stays the database's own: the controller and the log show it as is.
            if (!e.statement().empty()) {
                // Checked only for a non-empty statement, because searching for an empty string
                // succeeds at position 0.
                EXPECT_EQ(what.find(e.statement()), std::string::npos) << c.name;
            }
        }
    }
}

TEST_F(FirebirdTest, TransactionsUndoAndTheConnectionAnswers) {
    EXPECT_TRUE(db.answers());
    Transaction tr(db, "T", {"read_committed", "rec_version", "wait"});
    tr.start();
    EXPECT_TRUE(tr.active());
    Statement ins(db, tr);
    ins.setSql("insert into SLOWNIK (IDSLOWNIKA, IDTYPU) values (1, 1)");
    ins.execute();
    tr.rollback();
    EXPECT_FALSE(tr.active());
    tr.start();
    Statement q(db, tr);
    q.setSql("select count(*) as N from SLOWNIK");
    q.open();
    // The count is 0 because the rollback removed the inserted row.
    EXPECT_EQ(q.field("N").asInt(), 0);
    // A second start is refused but leaves the running transaction intact, so the commit that
    // follows succeeds and only the next one throws.
    EXPECT_THROW(tr.start(), Error);
    tr.commit();
    EXPECT_THROW(tr.commit(), Error);
    db.disconnect();
    EXPECT_FALSE(db.connected());
    // Without a connection the answer is false, not an exception.
    EXPECT_FALSE(db.answers());
}

TEST(FirebirdConnect, ClearErrorsForBadNames) {
    Database db;
    db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
    db.databaseName = zemtest::tempDir() + "/does-not-exist.fdb";
    try {
        db.connect();
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("does-not-exist.fdb"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.connected());
    db.params.push_back("role=x");
    EXPECT_THROW(db.connect(), Error);
}

TEST(FirebirdServer, ConnectsThroughTheServerAndRefusesAWrongPassword) {
    // Needs a running server, so the test is skipped where none is configured. The server's name
    // goes before the path, separated by a colon.
    if (zemtest::fbServer().empty()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
    std::string path = zemtest::freshNemroDatabase();
    Database db;
    db.databaseName = zemtest::fbServer() + ":" + path;
    db.params = {"user_name=sysdba", "password=" + zemtest::fbSysdbaPassword(), "lc_ctype=WIN1250"};
    db.connect();
    EXPECT_TRUE(db.answers());
    Transaction tr(db, "T");
    tr.start();
    Statement q(db, tr);
    q.setSql("select current_user as U from rdb$database");
    q.open();
    // The unquoted user name was given in lower case and comes back in upper case.
    EXPECT_EQ(q.field("U").asString(), "SYSDBA");
    tr.commit();
    db.disconnect();

    // The same object is used again after disconnecting, and the new parameters apply to the next
    // connect().
    db.params = {"user_name=sysdba", "password=wrong", "lc_ctype=WIN1250"};
    try {
        db.connect();
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
        // The message may mention the password as a cause but must not reveal the value that was
        // tried.
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
}

TEST(FirebirdServer, AServerThatIsDownGivesAClearError) {
    Database db;
    // The host/port:path form points at port 1, where the test counts on nothing listening, so no
    // server is needed.
    db.databaseName = "127.0.0.1/1:" + zemtest::tempDir() + "/x.fdb";
    db.params = {"user_name=sysdba", "password=x", "lc_ctype=WIN1250"};
    try {
        db.connect();
        FAIL();
    } catch (const Error& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        EXPECT_NE(e.gdsCode(), 0);
    }
}
