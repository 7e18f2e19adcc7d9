#include <gtest/gtest.h>

#include "platform/base/Cp1250.h"
#include "platform/base/DateTime.h"
#include "platform/base/Error.h"
#include "platform/base/NamedParams.h"
#include "platform/base/Text.h"
#include "platform/base/Value.h"

using namespace zem;

TEST(Cp1250, PolishTextRoundTrips) {
    const std::string pl = "Zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ €„”–";
    std::string wire = utf8ToCp1250(pl);
    EXPECT_EQ(wire.size(), lengthChars(pl));
    EXPECT_EQ(static_cast<unsigned char>(utf8ToCp1250("ą")[0]), 0xB9);
    EXPECT_EQ(static_cast<unsigned char>(utf8ToCp1250("Ł")[0]), 0xA3);
    EXPECT_EQ(cp1250ToUtf8(wire), pl);
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(utf8ToCp1250(cp1250ToUtf8(all)), all);
}

TEST(Cp1250, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ab日本c", "ab??c"}, // CJK
        {"x😀y", "x?y"},       // outside the BMP
        {"\xC3(z", "?(z"},    // broken sequence
        {"\xE2\x82", "??"},   // truncated at the end
        {"\xC0\xAF", "??"},   // overlong encoding
        {"ñ", "?"},           // Latin-1 letter Windows-1250 lacks
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToCp1250(c.in), c.out) << c.in;
}

TEST(Text, TrimCutAndCase) {
    EXPECT_EQ(trim("\t  a b \r\n"), "a b");
    EXPECT_EQ(cutChars("żółw", 2), "żó");
    EXPECT_EQ(cutChars("ab", 5), "ab");
    EXPECT_EQ(lengthChars("żółw"), 4u);
    EXPECT_EQ(upperText("zażółć gęślą jaźń ľšťž"), "ZAŻÓŁĆ GĘŚLĄ JAŹŃ ĽŠŤŽ");
    EXPECT_EQ(upperAscii("tarpov=ą"), "TARPOV=ą");
    EXPECT_EQ(joinWord("", "b", ", "), "b");
    EXPECT_EQ(joinWord("a", "", ", "), "a");
    EXPECT_EQ(joinWord("a", "b", ", "), "a, b");
}

TEST(DateTime, EncodesTheOriginalDayNumbers) {
    EXPECT_EQ(encodeDateTime({1899, 12, 30}), 0.0);
    EXPECT_EQ(encodeDateTime({2000, 1, 1}), 36526.0);
    EXPECT_EQ(encodeDateTime({1899, 12, 29}), -1.0);
    auto p = decodeDateTime(encodeDateTime({2024, 2, 29, 13, 5, 7, 250}));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 13);
    EXPECT_EQ(p.minute, 5);
    EXPECT_EQ(p.second, 7);
    EXPECT_EQ(p.millisecond, 250);
}

TEST(DateTime, FormatsLikeTheOriginalProgram) {
    DateTime dt = encodeDateTime({2024, 12, 31, 8, 4, 9, 5});
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss", "2024-12-31 08:04:09"},
        {"yyyy-mm-dd", "2024-12-31"},
        {"yyyy-mm-dd_hh.nn", "2024-12-31_08.04"},
        {"dd/mm/yyyy", "31.12.2024"},
        {"hh:mm:ss", "08:04:09"},
        {"d.m.yy h:n:s.zzz", "31.12.24 8:4:9.005"},
        {"'rok' yyyy", "rok 2024"},
        {"c", "31.12.2024 08:04:09"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDateTime(c.format, dt), c.text) << c.format;
    EXPECT_EQ(dateTimeToStr(encodeDateTime({2024, 1, 2})), "02.01.2024");
}

TEST(NamedParams, MarkersNamesAndWhatIsLeftAlone) {
    auto p = parseNamedParams(
        "select ':X', \":Y\", a::int /* :C */ from t -- :D\nwhere a=:Id and b = :id or c=:Other_1");
    EXPECT_EQ(p.sql,
              "select ':X', \":Y\", a::int /* :C */ from t -- :D\nwhere a=? and b = ? or c=?");
    EXPECT_EQ(p.names, (std::vector<std::string>{"ID", "ID", "OTHER_1"}));
    auto q = parseNamedParams("select 'it''s :no' from [a:b] where x = :x");
    EXPECT_EQ(q.sql, "select 'it''s :no' from [a:b] where x = ?");
    EXPECT_EQ(q.names, std::vector<std::string>{"X"});
}

namespace {
// A statement of neither client layer: the bookkeeping alone, with a text given by its markers.
class ParamsOf : public StatementParams {
public:
    void text(std::vector<std::string> markers) { takeMarkers(std::move(markers)); }
    void positional(size_t n) { takePositionalMarkers(n); }
    const Value& atMarker(size_t i) const { return values_[markerValues_[i]].second; }
    const NamedValues& named() const { return values_; }

private:
    [[noreturn]] void paramError(const std::string& message) const override {
        throw Error(message);
    }
};
} // namespace

TEST(NamedParams, ValuesByNameReachEveryMarkerAndOutliveANewText) {
    ParamsOf p;
    p.text({"ID", "NAME", "ID"});
    EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"ID", "NAME"}));
    p.setParam("id", 7);
    p.setParam("Name", "x");
    EXPECT_EQ(p.atMarker(0).asInt(), 7);
    EXPECT_EQ(p.atMarker(1).asString(), "x");
    EXPECT_EQ(p.atMarker(2).asInt(), 7);
    EXPECT_TRUE(p.hasParam("nAME"));
    EXPECT_FALSE(p.hasParam("NAM"));
    EXPECT_THROW(p.setParam("OTHER", 1), Error);
    try {
        (void)p.param("other");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Parameter other not found");
    }
    // A name the new text keeps keeps its value; a new one starts NULL.
    p.text({"NEW", "ID"});
    EXPECT_EQ(p.named(), (NamedValues{{"NEW", Value()}, {"ID", Value(7)}}));
    EXPECT_FALSE(p.hasParam("NAME"));
    p.clearParams();
    EXPECT_TRUE(p.param("ID").isNull());
    p.positional(2);
    EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"#1", "#2"}));
    EXPECT_TRUE(p.atMarker(1).isNull());
}

TEST(Value, ConversionsOfNullAndText) {
    Value n;
    EXPECT_EQ(n.asInt(), 0);
    EXPECT_EQ(n.asFloat(), 0.0);
    EXPECT_EQ(n.asString(), "");
    EXPECT_EQ(Value("12,5").asFloat(), 12.5);
    EXPECT_EQ(Value(2.75).asInt(), 2);
    EXPECT_EQ(floatToStr(1234.5), "1234,5");
    EXPECT_EQ(floatToStr(0.1), "0,1");
    EXPECT_EQ(floatToStr(-3), "-3");
    EXPECT_THROW(Value("abc").asInt(), Error);
}
