#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NemroFixture.h"
#include "platform/firebird/Batch.h"
#include "platform/firebird/Firebird.h"

#include <ibase.h>

using zem::encodeDateTime;
using zem::Value;
using zem::fb::Database;
using zem::fb::Error;
using zem::fb::ProcBatch;
using zem::fb::Statement;
using zem::fb::StoredProc;
using zem::fb::Transaction;

namespace {

using Calls = std::vector<std::vector<Value>>;
using Rows = std::vector<std::vector<Value>>;

// Two fresh databases: what a batch does to one, single calls do to the other.
class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (Database* d : {&batched, &single}) {
            d->databaseName = zemtest::freshNemroDatabase();
            d->params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
            d->connect();
        }
    }

    // The calls one at a time, as the program has always sent them; the call that raises ends
    // the run of calls, its message is given back.
    static Rows oneByOne(StoredProc& sp, const Calls& calls, std::string* failure = nullptr) {
        Rows out;
        for (const auto& c : calls) {
            for (size_t i = 0; i < c.size(); ++i) sp.setInput(i, c[i]);
            try {
                sp.execute();
            } catch (const Error& e) {
                if (!failure) throw;
                *failure = e.what();
                return out;
            }
            std::vector<Value> row;
            for (const auto& p : sp.params())
                if (p.output) row.push_back(sp.output(p.name));
            sp.close();
            out.push_back(std::move(row));
        }
        return out;
    }

    static Rows contents(Database& d, const std::string& sql) {
        Transaction tr(d, "R");
        tr.start();
        Statement q(d, tr);
        q.setSql(sql);
        Rows rows;
        for (q.open(); !q.eof(); q.next()) {
            std::vector<Value> row;
            for (size_t i = 0; i < q.fieldCount(); ++i) row.push_back(q.field(i));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    static std::string text(const Rows& rows) {
        std::string s;
        for (const auto& r : rows) {
            for (const auto& v : r) s += (v.isNull() ? std::string("<null>") : v.asString()) + "|";
            s += "\n";
        }
        return s;
    }

    Database batched;
    Database single;
};

const std::string kMessages =
    "select IDOPERATORA, IDTYPU, IDADRESATA, IDGRUPY, PRIORYTET, DATAAKTYWACJI, IDOBIEKTU, "
    "TEMAT, TRESC, IDTABELI, IDRODZAJU from WIADOMOSCI order by IDWIADOMOSCI";

// One call of SP_DODAJWIADOMOSC; `adresat` -1 and no group makes the procedure raise.
std::vector<Value> message(int i, int adresat) {
    const std::string body =
        i % 2 ? std::string("Treść zażółć ") + std::string(70000, 'x') : std::string("gęślą jaźń");
    return {i % 3 ? Value(i) : Value(),
            1,
            adresat,
            Value(),
            i * 2,
            Value::dateTime(encodeDateTime({2024, 2, 29, 13, 45, i, 0})),
            100 + i,
            "Zażółć gęślą jaźń " + std::to_string(i),
            i == 4 ? Value() : Value(body),
            Value(),
            7};
}

TEST_F(BatchTest, CallsInOneStatementGiveWhatSingleCallsGive) {
    struct Case {
        const char* proc;
        Calls calls;
        std::string table;
    };
    Calls messages, prices;
    for (int i = 1; i <= 7; ++i) messages.push_back(message(i, 10 + i));
    // SMALLINT, DOUBLE, a procedure that returns what it did; the same key twice in a batch
    // sees the first call's work.
    for (int i = 1; i <= 6; ++i) prices.push_back({i % 4, i % 2, 1.25 * i / 3});
    const std::vector<Case> cases = {
        {"SP_DODAJWIADOMOSC", messages, kMessages},
        {"SP_TOWAR_USTAWCENE", prices, "select * from TOWARYCENY order by IDTOWARU, NUMER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        Transaction tb(batched, "B"), ts(single, "S");
        tb.start();
        ts.start();
        StoredProc spb(batched, tb, c.proc), sps(single, ts, c.proc);
        ProcBatch batch(spb, 4); // a full batch, then a smaller one through the same block
        EXPECT_EQ(batch.capacity(), 4u);
        const Rows fromBatch = batch.execute(c.calls);
        const Rows fromSingle = oneByOne(sps, c.calls);
        EXPECT_EQ(text(fromBatch), text(fromSingle));
        tb.commit();
        ts.commit();
        EXPECT_EQ(text(contents(batched, c.table)), text(contents(single, c.table)));
        EXPECT_FALSE(contents(batched, c.table).empty());
    }
}

TEST_F(BatchTest, ACallThatRaisesUndoesItsWholeBatchAndSingleCallsMeetIt) {
    Calls calls;
    for (int i = 1; i <= 6; ++i) calls.push_back(message(i, i == 4 ? -1 : 10 + i));
    Transaction tb(batched, "B"), ts(single, "S");
    tb.start();
    ts.start();
    StoredProc spb(batched, tb, "SP_DODAJWIADOMOSC"), sps(single, ts, "SP_DODAJWIADOMOSC");
    ProcBatch batch(spb, 16);
    std::string batchFailure;
    try {
        batch.execute(calls);
    } catch (const Error& e) {
        batchFailure = e.what();
        EXPECT_EQ(e.procedure(), "SP_DODAJWIADOMOSC");
    }
    EXPECT_NE(batchFailure.find("Wiadomość bez adresata"), std::string::npos) << batchFailure;
    // Nothing of the batch stays, not even inside its own transaction.
    {
        Statement q(batched, tb);
        q.setSql("select count(*) from WIADOMOSCI");
        q.open();
        EXPECT_EQ(q.field(size_t{0}).asInt(), 0);
    }
    // Replayed one by one it ends where single calls end, with the same failure.
    std::string replayFailure, singleFailure;
    const Rows replayed = oneByOne(spb, calls, &replayFailure);
    const Rows singles = oneByOne(sps, calls, &singleFailure);
    EXPECT_EQ(replayed.size(), 3u);
    EXPECT_EQ(replayed.size(), singles.size());
    EXPECT_EQ(replayFailure, singleFailure);
    tb.commit();
    ts.commit();
    EXPECT_EQ(text(contents(batched, kMessages)), text(contents(single, kMessages)));
}

// The block declares a text input only as long as the calls so far needed, so that more calls
// fit its 64 KB: a longer text lengthens the declaration in the next statement, and what the
// procedure itself would not take fails as it fails alone.
TEST_F(BatchTest, TextInputsAreDeclaredAsLongAsTheCallsNeed) {
    auto withSubject = [](int i, Value subject) {
        auto c = message(i, 10 + i);
        c[7] = std::move(subject);
        return c;
    };
    std::string polish;
    for (int i = 0; i < 255; ++i) polish += "ż"; // 255 characters, 510 bytes of UTF-8
    struct Step {
        Calls calls;
        const char* declared; // what the block declares for the subject afterwards
    };
    const std::vector<Step> steps = {
        {{withSubject(1, "abc"), withSubject(2, Value())}, "VARCHAR(8)"},
        {{withSubject(3, std::string(40, 'x')), withSubject(4, "d")}, "VARCHAR(64)"},
        {{withSubject(5, "e"), withSubject(6, "f")}, "VARCHAR(64)"},
        {{withSubject(7, polish), withSubject(8, "g")}, "VARCHAR(255)"},
    };
    // An input that every call so far left null goes as NULL, undeclared, until a call gives it.
    auto toGroup = [&](int i) {
        auto c = withSubject(i, "j");
        c[3] = 5;
        return c;
    };
    Transaction tb(batched, "B"), ts(single, "S");
    tb.start();
    ts.start();
    StoredProc spb(batched, tb, "SP_DODAJWIADOMOSC"), sps(single, ts, "SP_DODAJWIADOMOSC");
    ProcBatch batch(spb, 64);
    size_t capacity = batch.capacity();
    for (const auto& st : steps) {
        SCOPED_TRACE(st.declared);
        EXPECT_EQ(text(batch.execute(st.calls)), text(oneByOne(sps, st.calls)));
        EXPECT_NE(batch.blockText(1).find(std::string(",P7 ") + st.declared + "=?"),
                  std::string::npos)
            << batch.blockText(1);
        EXPECT_LE(batch.capacity(), capacity);
        capacity = batch.capacity();
    }
    EXPECT_NE(batch.blockText(1).find(":P2,NULL,:P4"), std::string::npos) << batch.blockText(1);
    const Calls group = {toGroup(13), withSubject(14, "k")};
    EXPECT_EQ(text(batch.execute(group)), text(oneByOne(sps, group)));
    EXPECT_NE(batch.blockText(1).find(":P2,:P3,:P4"), std::string::npos) << batch.blockText(1);
    // A number written into the text: declared as long as the procedure's own.
    const Calls number = {withSubject(9, Value(123456789)), withSubject(10, "h")};
    EXPECT_EQ(text(batch.execute(number)), text(oneByOne(sps, number)));
    // One character more than the procedure takes fails in the batch, undone as a whole, and
    // alone with the same message.
    const Calls tooLong = {withSubject(11, "i"), withSubject(12, std::string(256, 'y'))};
    std::string batchFailure, singleFailure;
    try {
        batch.execute(tooLong);
    } catch (const Error& e) {
        batchFailure = e.what();
    }
    EXPECT_EQ(oneByOne(sps, tooLong, &singleFailure).size(), 1u);
    EXPECT_NE(batchFailure.find("truncation"), std::string::npos) << batchFailure;
    EXPECT_EQ(batchFailure, singleFailure);
    EXPECT_EQ(oneByOne(spb, {tooLong[0]}).size(), 1u);
    tb.commit();
    ts.commit();
    EXPECT_EQ(text(contents(batched, kMessages)), text(contents(single, kMessages)));
}

// An input that keeps one value through the block's calls is declared once and passed to each;
// from the first block whose calls part in it, it is declared for each call. Either way the
// calls give and leave what single calls do.
TEST_F(BatchTest, AnInputTheSameInEveryCallIsDeclaredOnce) {
    Transaction tb(batched, "B"), ts(single, "S");
    tb.start();
    ts.start();
    StoredProc spb(batched, tb, "SP_DODAJWIADOMOSC"), sps(single, ts, "SP_DODAJWIADOMOSC");
    ProcBatch batch(spb, 64);
    struct Step {
        Calls calls;
        bool addresseeShared; // input 2
    };
    const std::vector<Step> steps = {
        {{message(1, 10), message(2, 10), message(3, 10)}, true},
        {{message(4, 11), message(5, 11)}, true},
        {{message(6, 12), message(7, 13)}, false},
        {{message(8, 14), message(9, 14)}, false},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(&st - steps.data());
        EXPECT_EQ(text(batch.execute(st.calls)), text(oneByOne(sps, st.calls)));
        const std::string block = batch.blockText(2);
        EXPECT_EQ(block.find(",S2 ") != std::string::npos, st.addresseeShared) << block;
        EXPECT_EQ(block.find(":P0,:S1,:S2,NULL,:P4,") != std::string::npos, st.addresseeShared)
            << block;
        EXPECT_EQ(block.find(":P11,:S1,:P13,NULL,:P15,") != std::string::npos, !st.addresseeShared)
            << block;
    }
    tb.commit();
    ts.commit();
    EXPECT_EQ(text(contents(batched, kMessages)), text(contents(single, kMessages)));
}

// A blob that finds no room in the message is written apart, two round trips more; the block
// ends before the call whose blob would not fit.
TEST_F(BatchTest, ABlockEndsWhereItsBlobsNoLongerFitTheMessage) {
    Calls calls;
    for (int i = 1; i <= 7; ++i) {
        auto c = message(i, 10 + i);
        c[8] = std::string(20000, static_cast<char>('a' + i));
        calls.push_back(std::move(c));
    }
    Transaction tb(batched, "B"), ts(single, "S");
    tb.start();
    ts.start();
    StoredProc spb(batched, tb, "SP_DODAJWIADOMOSC"), sps(single, ts, "SP_DODAJWIADOMOSC");
    // 3 x 20 000 bytes fit 64 KB, 4 do not (the slots of a block's skipped calls take their
    // room too, so few of them here).
    ProcBatch batch(spb, 4);
    EXPECT_EQ(batch.nextBlock(calls, 0), 3u);
    EXPECT_EQ(batch.nextBlock(calls, 6), 1u);
    EXPECT_EQ(text(batch.execute(calls)), text(oneByOne(sps, calls)));
    tb.commit();
    ts.commit();
    EXPECT_EQ(text(contents(batched, kMessages)), text(contents(single, kMessages)));
}

TEST_F(BatchTest, TheBatchSizeStaysWithinTheStatementLimits) {
    Transaction tb(batched, "B");
    tb.start();
    StoredProc sp(batched, tb, "SP_DODAJWIADOMOSC");
    ProcBatch batch(sp, 100000);
    const size_t n = batch.capacity();
    EXPECT_GT(n, 16u);
    EXPECT_LT(n, 100000u);
    EXPECT_LE(batch.blockText(n).size(), 65535u);
    // The largest batch is one the server takes.
    Calls calls;
    for (int i = 1; i <= static_cast<int>(n); ++i) calls.push_back(message(i % 7, 10 + i));
    EXPECT_EQ(batch.execute(calls).size(), n);
    ProcBatch off(sp, 1);
    EXPECT_EQ(off.capacity(), 1u);
}

// The import procedures with the most inputs: with inputs that keep one value through the block
// more calls fit a statement than with inputs that change, with short texts more than with every
// text at the procedure's own length, and the server takes the largest block each way.
TEST_F(BatchTest, TheWideProceduresFitMoreCallsWithShortTexts) {
    struct Case {
        const char* proc;
        size_t atLeast; // calls a statement carries with short texts
    };
    const std::vector<Case> cases = {
        {"SP_IMPORTUJFAKHEAD", 30},   {"SP_IMPORTKONTAKTY", 30}, {"SP_IMPORTUJKONTRAHENTA", 30},
        {"SP_IMPORTUJFAKDETAIL", 50}, {"SP_IMPORTUJTOWAR", 45},
    };
    Transaction tb(batched, "B");
    tb.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        StoredProc sp(batched, tb, c.proc);
        ProcBatch batch(sp, 1000);
        auto preparedBySever = [&](size_t n) {
            const std::string block = batch.blockText(n);
            EXPECT_LE(block.size(), 65535u);
            Statement q(batched, tb);
            q.setSqlPositional(block,
                               static_cast<size_t>(std::count(block.begin(), block.end(), '?')));
            EXPECT_NO_THROW(q.prepare());
        };
        // Calls that give every input the same short value: everything but the blobs is
        // declared once for the whole block. Then calls that part in every input, their texts
        // short; then calls whose every text is as long as the procedure takes.
        std::vector<Value> shortest, other, longest, longOther;
        for (const auto& t : sp.statement().inputTypes()) {
            const bool text = t.sqltype == SQL_VARYING;
            shortest.push_back(text ? Value("x") : Value(1));
            other.push_back(text ? Value("y") : Value(2));
            longest.push_back(text ? Value(std::string(t.length, 'x')) : Value(1));
            longOther.push_back(text ? Value(std::string(t.length, 'y')) : Value(2));
        }
        EXPECT_EQ(batch.nextBlock({shortest, shortest}, 0), 2u);
        const size_t sameValues = batch.capacity();
        preparedBySever(sameValues);
        EXPECT_EQ(batch.nextBlock({shortest, other}, 0), 2u);
        const size_t shortTexts = batch.capacity();
        EXPECT_LT(shortTexts, sameValues);
        EXPECT_GE(shortTexts, c.atLeast);
        preparedBySever(shortTexts);
        EXPECT_EQ(batch.nextBlock({longest, longOther}, 0), 2u);
        const size_t longTexts = batch.capacity();
        EXPECT_LT(longTexts, shortTexts);
        EXPECT_GE(longTexts, 10u);
        preparedBySever(longTexts);
    }
}

} // namespace
