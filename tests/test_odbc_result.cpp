#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/base/Value.h"
#include "platform/odbc/Odbc.h"
#include "platform/odbc/Result.h"

using zem::Value;
using zem::odbc::Result;

// The packed rows of an Optima result on their own, without a driver: the rows a statement
// would fetch are added field by field, as the fetch adds them.

namespace {

// A row of the fixture: N the row's number from 1, T a text whose length and letter follow N
// (up to 199 bytes, so that 30 000 rows take several blocks), H half of
// N as a float with every 1000th NULL, B bytes with a zero inside, S a stamp.
std::string textOf(int n) {
    return std::string(static_cast<size_t>(n % 200), static_cast<char>('a' + n % 26));
}
std::string bytesOf(int n) {
    return std::string("\x01\x00", 2) + std::to_string(n);
}
double stampOf(int n) {
    return 45000 + n / 86400.0;
}

void addRow(Result& r, int n) {
    r.addInt(n);
    r.addText(textOf(n));
    if (n % 1000 == 0)
        r.addNull();
    else
        r.addFloat(n * 0.5);
    r.addBytes(bytesOf(n));
    r.addStamp(stampOf(n));
    r.endRow();
}

void fill(Result& r, int from, int to) {
    r.setColumns({"N", "t", "H", "B", "S"});
    for (int n = from; n <= to; ++n) addRow(r, n);
}

// The row stood on is row n, field by field; empty when it is.
std::string wrongIn(const Result& r, int n) {
    if (r.field(0).kind() != Value::Kind::Int || r.field(0).asInt() != n) return "N";
    if (r.field(1).kind() != Value::Kind::Text || r.field(1).asString() != textOf(n)) return "T";
    if (n % 1000 == 0 ? !r.field(2).isNull()
                      : r.field(2).kind() != Value::Kind::Float || r.field(2).asFloat() != n * 0.5)
        return "H";
    if (r.field(3).kind() != Value::Kind::Bytes || r.field(3).asBytes() != bytesOf(n)) return "B";
    if (r.field(4).kind() != Value::Kind::Stamp || r.field(4).asDateTime() != stampOf(n))
        return "S";
    return {};
}

// Where the blocks of a large result live: all in memory, in a temporary file past the first
// megabyte, or in memory again when no temporary file can be had.
enum class Place { Memory, File, NoFile };

class OdbcResult : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
        char dir[] = "/tmp/zem-result-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        ::setenv("TMPDIR", (GetParam() == Place::NoFile ? dir_ + "/none" : dir_).c_str(), 1);
        if (GetParam() != Place::Memory) Result::setMemoryLimit(1024 * 1024);
    }
    void TearDown() override {
        Result::setMemoryLimit(savedLimit_);
        if (savedTmp_)
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
    std::optional<std::string> savedTmp_;
    size_t savedLimit_ = Result::memoryLimit();
};

INSTANTIATE_TEST_SUITE_P(Places, OdbcResult,
                         ::testing::Values(Place::Memory, Place::File, Place::NoFile),
                         [](const ::testing::TestParamInfo<Place>& place) {
                             switch (place.param) {
                             case Place::Memory:
                                 return std::string("InMemory");
                             case Place::File:
                                 return std::string("InATemporaryFile");
                             default:
                                 return std::string("InMemoryWithoutATemporaryFile");
                             }
                         });

} // namespace

TEST_P(OdbcResult, RowsOfSeveralBlocksAreWalkedLocatedAndFilledAgain) {
    const int count = 30000;
    Result r;
    fill(r, 1, count);
    ASSERT_EQ(r.size(), static_cast<size_t>(count));
    ASSERT_GE(r.blockCount(), 3u);
    EXPECT_EQ(r.spilledBlockCount(), GetParam() == Place::File ? r.blockCount() - 1 : size_t{0});
    EXPECT_EQ(r.fieldCount(), 5u);
    EXPECT_EQ(r.fieldName(1), "t");
    EXPECT_EQ(r.column("T"), 1u);
    EXPECT_EQ(r.column("h"), 2u);
    EXPECT_EQ(r.column("X"), 5u);
    EXPECT_TRUE(r.hasField("b"));
    EXPECT_FALSE(r.hasField("NN"));

    // Forwards, every field of every row as it was added.
    r.first();
    EXPECT_TRUE(r.bof());
    int n = 0, wrong = 0;
    for (; !r.eof(); r.next()) {
        ++n;
        std::string bad = wrongIn(r, n);
        if (!bad.empty() && wrong++ == 0) ADD_FAILURE() << "row " << n << ": " << bad;
    }
    EXPECT_EQ(n, count);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongIn(r, count), "") << "next past the last row stays on it";

    // Located as the stages compare: numbers as numbers, anything else as text, NULL only with
    // NULL; a search that finds nothing leaves the position.
    struct Case {
        size_t column;
        Value value;
        int row; // 0: not found
    } cases[] = {
        {0, count - 1, count - 1}, // the last block
        {0, 2, 2},                 // the first
        {0, count, count},
        {2, 3000.5, 6001},   // a float
        {2, Value(), 1000},  // NULL only with NULL
        {1, textOf(20), 20}, // a text
        {0, "7654", 7654},   // a text against a number: the number's text
        {2, "3000,5", 6001}, // which for a float is the program's text
        {1, 0, 200},         // a number against a text: the empty text is 0
        {3, Value::bytes(bytesOf(9)), 9},
        {0, count + 1, 0},
        {1, "nie ma", 0},
        {0, 1, 1},
    };
    int at = count;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " " + c.value.asString());
        const bool found = r.locate(c.column, c.value);
        EXPECT_EQ(found, c.row != 0);
        if (found) at = c.row;
        EXPECT_EQ(wrongIn(r, at), "");
        EXPECT_EQ(r.bof(), at == 1);
        EXPECT_FALSE(r.eof());
    }
    // The value sought may be a field of the row stood on, which the row found replaces.
    int firstAlike = 1;
    while (textOf(firstAlike) != textOf(5001)) ++firstAlike;
    ASSERT_TRUE(r.locate(0, 5001));
    ASSERT_TRUE(r.locate(1, r.field(1)));
    EXPECT_EQ(wrongIn(r, firstAlike), "");

    // A walk after a search goes on from wherever the search left it, across blocks.
    for (int k : {31, 32, 33, 4321, count - 1}) {
        ASSERT_TRUE(r.locate(0, k));
        ASSERT_FALSE(r.locate(0, count + 1));
        r.next();
        EXPECT_EQ(wrongIn(r, k + 1), "") << k;
    }
    r.last();
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(wrongIn(r, count), "");
    r.first();
    r.next();
    EXPECT_EQ(wrongIn(r, 2), "");

    // Filled again as the next page of the same query: a few rows, the columns kept.
    r.clear();
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(r.field(0).isNull());
    EXPECT_EQ(r.fieldCount(), 5u);
    EXPECT_EQ(r.spilledBlockCount(), 0u);
    EXPECT_EQ(r.blockCount(), 1u) << "one ordinary block stays for the next page";
    for (int g = count + 1; g <= count + 3; ++g) addRow(r, g);
    r.first();
    for (int g = count + 1; g <= count + 3; ++g, r.next()) EXPECT_EQ(wrongIn(r, g), "") << g;
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.blockCount(), 1u);

    // And large again, then taken over by another result with its blocks and its file.
    r.clear();
    fill(r, 1, count);
    Result taken;
    taken.setColumns({"OTHER"});
    taken = std::move(r);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.blockCount(), 0u);
    ASSERT_EQ(taken.size(), static_cast<size_t>(count));
    EXPECT_EQ(taken.column("S"), 4u);
    taken.first();
    ASSERT_TRUE(taken.locate(0, count - 2));
    EXPECT_EQ(wrongIn(taken, count - 2), "");
    taken.first();
    n = 0;
    wrong = 0;
    for (; !taken.eof(); taken.next())
        if (!wrongIn(taken, ++n).empty()) ++wrong;
    EXPECT_EQ(n, count);
    EXPECT_EQ(wrong, 0);
}

TEST(OdbcResultValues, ComeBackWithEveryBitAndByte) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> floats = {0.0,
                                        -0.0,
                                        1.0,
                                        -1.0,
                                        0.1,
                                        123456789012.0,
                                        9007199254740991.0,
                                        9007199254740992.0,
                                        -9007199254740994.0,
                                        1e300,
                                        inf,
                                        -inf,
                                        nan,
                                        2.5e-310};
    const std::vector<int64_t> ints = {0,
                                       1,
                                       -1,
                                       63,
                                       64,
                                       -64,
                                       -65,
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min()};
    Result r;
    r.setColumns({"F", "I"});
    for (size_t i = 0; i < floats.size(); ++i) {
        r.addFloat(floats[i]);
        r.addInt(ints[i % ints.size()]);
        r.endRow();
    }
    r.first();
    for (size_t i = 0; i < floats.size(); ++i, r.next()) {
        SCOPED_TRACE(i);
        ASSERT_EQ(r.field(0).kind(), Value::Kind::Float);
        const double x = r.field(0).asFloat();
        EXPECT_EQ(std::memcmp(&x, &floats[i], sizeof x), 0) << x;
        ASSERT_EQ(r.field(1).kind(), Value::Kind::Int);
        EXPECT_EQ(r.field(1).asInt64(), ints[i % ints.size()]);
    }
}

TEST(OdbcResultValues, ARowLargerThanABlockHasABlockOfItsOwn) {
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    Result r;
    r.setColumns({"A"});
    r.addText("before");
    r.endRow();
    r.addText(big);
    r.endRow();
    r.addText("after");
    r.endRow();
    EXPECT_EQ(r.blockCount(), 3u);
    r.last();
    EXPECT_EQ(r.field(0).asString(), "after");
    ASSERT_TRUE(r.locate(0, Value(big)));
    EXPECT_EQ(r.field(0).asString().size(), big.size());
    EXPECT_FALSE(r.bof());
    // The large block goes when the result is cleared; the first, ordinary one stays.
    r.clear();
    EXPECT_EQ(r.blockCount(), 1u);
}

TEST(OdbcResultValues, AFieldOutsideTheColumnsIsAnError) {
    Result r;
    r.setColumns({"A"});
    r.addNull();
    r.endRow();
    r.first();
    EXPECT_TRUE(r.field(0).isNull());
    EXPECT_THROW(r.field(1), zem::odbc::Error);
    EXPECT_THROW(r.locate(1, Value(1)), zem::odbc::Error);
}
