#include "platform/base/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/base/Error.h"
#include "platform/base/Text.h"

namespace zem {

Value Value::dateTime(DateTime dt) {
    Value v;
    v.v_ = Stamp{dt};
    return v;
}

Value Value::bytes(std::string data) {
    Value v;
    v.v_ = Raw{std::move(data)};
    return v;
}

Value::Kind Value::kind() const { return static_cast<Kind>(v_.index()); }

namespace {
double parseNumber(const std::string& text) {
    std::string t = trim(text);
    if (t.empty()) return 0;
    for (char& c : t)
        if (c == ',') c = '.';
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE)
        throw Error(fmt::format("'{}' is not a valid number", text), 0, "EConvertError");
    return d;
}
} // namespace

int64_t Value::asInt64() const {
    switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Int: return std::get<int64_t>(v_);
    case Kind::Float: return static_cast<int64_t>(std::trunc(std::get<double>(v_)));
    case Kind::Stamp: return static_cast<int64_t>(std::trunc(std::get<Stamp>(v_).value));
    case Kind::Text: return static_cast<int64_t>(std::trunc(parseNumber(std::get<std::string>(v_))));
    case Kind::Bytes: return static_cast<int64_t>(std::trunc(parseNumber(std::get<Raw>(v_).data)));
    }
    return 0;
}

double Value::asFloat() const {
    switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Float: return std::get<double>(v_);
    case Kind::Stamp: return std::get<Stamp>(v_).value;
    case Kind::Text: return parseNumber(std::get<std::string>(v_));
    case Kind::Bytes: return parseNumber(std::get<Raw>(v_).data);
    }
    return 0;
}

std::string Value::asString() const {
    switch (kind()) {
    case Kind::Null: return {};
    case Kind::Int: return std::to_string(std::get<int64_t>(v_));
    case Kind::Float: return floatToStr(std::get<double>(v_));
    case Kind::Stamp: return dateTimeToStr(std::get<Stamp>(v_).value);
    case Kind::Text: return std::get<std::string>(v_);
    case Kind::Bytes: return std::get<Raw>(v_).data;
    }
    return {};
}

DateTime Value::asDateTime() const {
    if (kind() == Kind::Stamp) return std::get<Stamp>(v_).value;
    if (kind() == Kind::Text || kind() == Kind::Bytes)
        throw Error(fmt::format("'{}' is not a valid date and time", asString()), 0,
                    "EConvertError");
    return asFloat();
}

std::string Value::asBytes() const { return asString(); }

std::string floatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    std::string s = fmt::format("{:.15G}", v);
    // Exponent form as the original printed it: mantissa, "E", sign, at least two digits.
    auto e = s.find('E');
    std::string mant = e == std::string::npos ? s : s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    for (char& c : mant)
        if (c == '.') c = ',';
    if (e == std::string::npos) return mant;
    int exp = std::atoi(s.c_str() + e + 1);
    return fmt::format("{}E{}{:02}", mant, exp < 0 ? '-' : '+', std::abs(exp));
}

} // namespace zem
