#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/DateTime.h"

namespace zem {

// One field or parameter value of either database layer. Texts are UTF-8; binary data is kept
// as raw bytes. Reading a NULL gives 0, 0.0 or the empty text, as the original components did.
class Value {
public:
    enum class Kind { Null, Int, Float, Text, Stamp, Bytes };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<int64_t>(v)) {}
    Value(int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}

    static Value dateTime(DateTime dt);
    static Value bytes(std::string data);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }

    int64_t asInt64() const;
    int asInt() const { return static_cast<int>(asInt64()); }
    double asFloat() const;
    std::string asString() const;
    DateTime asDateTime() const;
    // Text and binary values as they are; other kinds as their text.
    std::string asBytes() const;

    bool operator==(const Value& o) const = default;

private:
    struct Stamp {
        DateTime value;
        bool operator==(const Stamp&) const = default;
    };
    struct Raw {
        std::string data;
        bool operator==(const Raw&) const = default;
    };
    std::variant<std::monostate, int64_t, double, std::string, Stamp, Raw> v_;
};

// A number as the program's text: "," as the decimal separator, up to 15 significant digits,
// no thousands separator (the original FloatToStr).
std::string floatToStr(double v);

} // namespace zem
