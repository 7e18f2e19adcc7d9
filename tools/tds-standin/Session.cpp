#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/odbc/Odbc.h"

namespace zem::tds {

namespace {

// Packet types.
constexpr uint8_t kBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kTransaction = 0x0E,
                  kLogin7 = 0x10, kPrelogin = 0x12;
// Tokens.
constexpr uint8_t kColMetadata = 0x81, kRow = 0xD1, kNbcRow = 0xD2, kError = 0xAA, kInfo = 0xAB,
                  kLoginAck = 0xAD, kEnvChange = 0xE3, kDone = 0xFD, kDoneProc = 0xFE,
                  kDoneInProc = 0xFF, kReturnStatus = 0x79, kReturnValue = 0xAC;
// DONE status bits.
constexpr uint16_t kMore = 0x01, kFailed = 0x02, kCount = 0x10, kAttn = 0x20;
// Types.
constexpr uint8_t kIntN = 0x26, kBitN = 0x68, kFltN = 0x6D, kDecimalN = 0x6A, kNumericN = 0x6C,
                  kMoneyN = 0x6E, kDateTimeN = 0x6F, kBigVarChar = 0xA7, kBigChar = 0xAF,
                  kNVarChar = 0xE7, kNChar = 0xEF, kBigVarBinary = 0xA5, kBigBinary = 0xAD,
                  kText = 0x23, kNText = 0x63, kImage = 0x22, kDateN = 0x28, kTimeN = 0x29,
                  kDateTime2N = 0x2A, kDateTimeOffsetN = 0x2B, kGuid = 0x24;

// Polish_CI_AS: LCID 0x0415, case-insensitive, width- and kana-insensitive, sort id 0.
constexpr char kCollation[5] = {0x15, 0x04, static_cast<char>(0xD0), 0x00, 0x00};
constexpr std::string_view kServerName = "ZEMTDS";
constexpr size_t kMaxMessage = 256u << 20;
constexpr long kDefaultTextSize = 4096;
constexpr uint32_t kTicksPerDay = 300u * 86400u;

// PostgreSQL type identifiers.
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
              kTextOid = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpChar = 1042,
              kVarChar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700, kUuid = 2950;

struct DatabaseGone {};

// Decimal magnitudes up to 38 digits.
__extension__ typedef unsigned __int128 Magnitude;

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const long kDays1900 = daysFromCivil(1900, 1, 1);
const long kDays0001 = daysFromCivil(1, 1, 1);

std::string stampText(long days1970, uint64_t micros) {
    long y;
    unsigned m, d;
    civilFromDays(days1970, y, m, d);
    uint64_t s = micros / 1000000;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", y, m, d, s / 3600, s / 60 % 60,
                       s % 60, micros % 1000000);
}

// A date and time of PostgreSQL's ISO output as SQL Server's datetime: days since 1900-01-01
// and 300ths of a second.
void toDateTime(const char* v, int32_t& days, uint32_t& ticks) {
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, n = 0;
    std::sscanf(v, "%d-%d-%d%n", &y, &mo, &d, &n);
    double frac = 0;
    const char* t = v + n;
    if (*t == ' ' || *t == 'T') {
        int k = 0;
        std::sscanf(t + 1, "%d:%d:%d%n", &h, &mi, &s, &k);
        const char* f = t + 1 + k;
        if (*f == '.') {
            double scale = 0.1;
            for (++f; *f >= '0' && *f <= '9'; ++f, scale /= 10) frac += (*f - '0') * scale;
        }
    }
    long dd = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kDays1900;
    uint64_t tk = static_cast<uint64_t>((h * 3600 + mi * 60 + s)) * 300 +
                  static_cast<uint64_t>(frac * 300 + 0.5);
    if (tk >= kTicksPerDay) {
        tk -= kTicksPerDay;
        ++dd;
    }
    days = static_cast<int32_t>(dd);
    ticks = static_cast<uint32_t>(tk);
}

// Digits of a decimal text at the given scale, rounded half away from zero.
Magnitude scaled(const char* v, int scale, bool& negative) {
    negative = *v == '-';
    if (*v == '-' || *v == '+') ++v;
    Magnitude x = 0;
    int frac = -1;
    bool roundUp = false;
    for (; *v; ++v) {
        if (*v == '.') {
            frac = 0;
            continue;
        }
        if (*v < '0' || *v > '9') break;
        if (frac >= 0) {
            if (frac == scale) {
                roundUp = *v >= '5';
                break;
            }
            ++frac;
        }
        x = x * 10 + static_cast<unsigned>(*v - '0');
    }
    for (int k = std::max(frac, 0); k < scale; ++k) x *= 10;
    return x + (roundUp ? 1 : 0);
}

int fractionDigits(const char* v) {
    const char* p = std::strchr(v, '.');
    if (!p) return 0;
    int n = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p) ++n;
    return n;
}

int integerDigits(const char* v) {
    if (*v == '-' || *v == '+') ++v;
    while (*v == '0' && v[1] >= '0' && v[1] <= '9') ++v;
    int n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) ++n;
    return n;
}

std::string fromHex(const char* v) {
    std::string out;
    if (v[0] != '\\' || v[1] != 'x') return v;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (const char* p = v + 2; p[0] && p[1]; p += 2)
        out.push_back(static_cast<char>(nib(p[0]) << 4 | nib(p[1])));
    return out;
}

std::string toHex(std::string_view b) {
    static const char* digits = "0123456789abcdef";
    std::string out = "\\x";
    for (char c : b) {
        out.push_back(digits[static_cast<uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<uint8_t>(c) & 15]);
    }
    return out;
}

std::string decimalText(Magnitude mag, int scale, bool negative) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    } while (mag);
    while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    return (negative ? "-" : "") + digits;
}

// A declared T-SQL type as PostgreSQL's parameter type; 0 lets the server infer it.
Oid oidOfDeclared(const std::string& type) {
    static const std::pair<const char*, Oid> map[] = {{"int", kInt4},
                                                      {"smallint", kInt4},
                                                      {"tinyint", kInt4},
                                                      {"bit", kInt4},
                                                      {"bigint", kInt8},
                                                      {"float", kFloat8},
                                                      {"real", kFloat8},
                                                      {"decimal", kNumeric},
                                                      {"numeric", kNumeric},
                                                      {"money", kNumeric},
                                                      {"smallmoney", kNumeric},
                                                      {"datetime", kTimestamp},
                                                      {"datetime2", kTimestamp},
                                                      {"smalldatetime", kTimestamp},
                                                      {"date", kTimestamp},
                                                      {"time", kTime},
                                                      {"varbinary", kBytea},
                                                      {"binary", kBytea},
                                                      {"image", kBytea},
                                                      {"uniqueidentifier", kUuid}};
    for (const auto& [name, oid] : map)
        if (type == name) return oid;
    return 0;
}

// "@P1 int,@P2 nvarchar(4000)": the parameters a statement declares, in order.
std::vector<Param> parseDefinitions(const std::string& defs) {
    std::vector<Param> out;
    int depth = 0;
    std::string item;
    auto flush = [&] {
        std::string t = trim(item);
        item.clear();
        if (t.empty()) return;
        size_t sp = t.find_first_of(" \t\r\n");
        Param p;
        p.name = lower(t.substr(0, sp));
        std::string rest = sp == std::string::npos ? "" : trim(t.substr(sp));
        if (rest.size() > 3 && lower(rest.substr(0, 3)) == "as ") rest = trim(rest.substr(3));
        size_t e = rest.find_first_of(" (\t\r\n");
        p.type = oidOfDeclared(lower(rest.substr(0, e)));
        out.push_back(std::move(p));
    };
    for (char c : defs) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0)
            flush();
        else
            item.push_back(c);
    }
    flush();
    return out;
}

// A parameter value of an RPC, decoded from its TYPE_INFO into PostgreSQL's text form.
struct Typed {
    Oid type = 0;
    bool null = true;
    std::string text;
};

int64_t signedLe(std::string_view b) {
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[i]);
    if (!b.empty() && b.size() < 8 && (static_cast<uint8_t>(b.back()) & 0x80))
        v |= ~uint64_t(0) << (8 * b.size());
    return static_cast<int64_t>(v);
}

std::string readPlp(Reader& r, bool& null) {
    uint64_t total = r.u64();
    null = total == ~uint64_t(0);
    std::string out;
    if (null) return out;
    for (;;) {
        uint32_t chunk = r.u32();
        if (chunk == 0) break;
        out.append(r.bytes(chunk));
        if (out.size() > kMaxMessage) throw ProtocolError("value too long");
    }
    return out;
}

Typed readTyped(Reader& r, bool collations) {
    Typed v;
    uint8_t t = r.u8();
    auto fixedLen = [&](uint8_t type) -> int {
        switch (type) {
        case 0x1F:
            return 0;
        case 0x30:
        case 0x32:
            return 1;
        case 0x34:
            return 2;
        case 0x38:
        case 0x3A:
        case 0x3B:
        case 0x7A:
            return 4;
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x7F:
            return 8;
        default:
            return -1;
        }
    };
    auto numeric = [&](uint8_t type, std::string_view b) {
        v.null = false;
        switch (type) {
        case 0x30:
            v.type = kInt4;
            v.text = std::to_string(static_cast<uint8_t>(b[0]));
            break;
        case 0x32:
        case kBitN:
            v.type = kInt4;
            v.text = b[0] ? "1" : "0";
            break;
        case 0x34:
        case 0x38:
        case 0x7F:
        case kIntN:
            v.type = b.size() == 8 ? kInt8 : kInt4;
            v.text = std::to_string(signedLe(b));
            break;
        case 0x3B:
        case 0x3E:
        case kFltN: {
            v.type = kFloat8;
            double d;
            if (b.size() == 4) {
                float f;
                std::memcpy(&f, b.data(), 4);
                d = f;
            } else {
                std::memcpy(&d, b.data(), 8);
            }
            v.text = fmt::format("{}", d);
            break;
        }
        case 0x3C:
        case 0x7A:
        case kMoneyN: {
            v.type = kNumeric;
            int64_t x =
                b.size() == 8
                    ? static_cast<int64_t>((static_cast<uint64_t>(signedLe(b.substr(0, 4))) << 32) |
                                           static_cast<uint32_t>(signedLe(b.substr(4, 4))))
                    : signedLe(b);
            bool neg = x < 0;
            v.text = decimalText(static_cast<Magnitude>(neg ? -x : x), 4, neg);
            break;
        }
        case 0x3A:
        case 0x3D:
        case kDateTimeN: {
            v.type = kTimestamp;
            long days;
            uint64_t micros;
            if (b.size() == 4) {
                days = static_cast<long>(signedLe(b.substr(0, 2)) & 0xffff);
                micros = static_cast<uint64_t>(signedLe(b.substr(2, 2)) & 0xffff) * 60000000u;
            } else {
                days = static_cast<long>(signedLe(b.substr(0, 4)));
                uint64_t ticks = static_cast<uint32_t>(signedLe(b.substr(4, 4)));
                // 300ths of a second to SQL Server's milliseconds (.000, .003, .007).
                micros = (ticks * 10 + 1) / 3 * 1000;
            }
            v.text = stampText(days + kDays1900, micros);
            break;
        }
        default:
            throw ProtocolError(fmt::format("parameter type {:#x}", type));
        }
    };
    int fixed = fixedLen(t);
    if (fixed >= 0) {
        if (t == 0x1F) return v;
        numeric(t, r.bytes(static_cast<size_t>(fixed)));
        return v;
    }
    switch (t) {
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimeN: {
        r.u8();
        uint8_t len = r.u8();
        if (len == 0) {
            v.type = t == kFltN        ? kFloat8
                     : t == kMoneyN    ? kNumeric
                     : t == kDateTimeN ? kTimestamp
                                       : kInt4;
            return v;
        }
        numeric(t, r.bytes(len));
        return v;
    }
    case kGuid: {
        r.u8();
        uint8_t len = r.u8();
        v.type = kUuid;
        if (len == 0) return v;
        auto b = r.bytes(len);
        auto h = [&](int i) { return static_cast<uint8_t>(b[static_cast<size_t>(i)]); };
        v.null = false;
        v.text = fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                             "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                             h(3), h(2), h(1), h(0), h(5), h(4), h(7), h(6), h(8), h(9), h(10),
                             h(11), h(12), h(13), h(14), h(15));
        return v;
    }
    case kDecimalN:
    case kNumericN:
    case 0x37:
    case 0x3F: {
        r.u8();
        r.u8();
        int scale = r.u8();
        uint8_t len = r.u8();
        v.type = kNumeric;
        if (len == 0) return v;
        auto b = r.bytes(len);
        Magnitude mag = 0;
        for (size_t i = len; i-- > 1;) mag = (mag << 8) | static_cast<uint8_t>(b[i]);
        v.null = false;
        v.text = decimalText(mag, scale, b[0] == 0);
        return v;
    }
    case kDateN:
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: {
        int scale = t == kDateN ? 0 : r.u8();
        uint8_t len = r.u8();
        v.type = t == kTimeN ? kTime : t == kDateTimeOffsetN ? kTimestampTz : kTimestamp;
        if (len == 0) return v;
        Reader b(r.bytes(len));
        uint64_t units = 0;
        if (t != kDateN) {
            size_t tl = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
            auto tb = b.bytes(tl);
            for (size_t i = tl; i-- > 0;) units = (units << 8) | static_cast<uint8_t>(tb[i]);
            for (int k = scale; k < 7; ++k) units *= 10;
        }
        uint64_t micros = units / 10;
        long days = 0;
        if (t != kTimeN) {
            auto db = b.bytes(3);
            days =
                static_cast<long>(static_cast<uint8_t>(db[0]) | static_cast<uint8_t>(db[1]) << 8 |
                                  static_cast<uint8_t>(db[2]) << 16) +
                kDays0001;
        }
        v.null = false;
        std::string s = stampText(days, micros);
        v.text = t == kTimeN ? s.substr(11) : s;
        if (t == kDateTimeOffsetN) {
            auto off = static_cast<int16_t>(b.u16());
            v.text += fmt::format("+00:00");
            (void)off;
        }
        return v;
    }
    case kBigVarChar:
    case kBigChar:
    case kNVarChar:
    case kNChar:
    case kBigVarBinary:
    case kBigBinary: {
        uint16_t max = r.u16();
        bool chars = t == kBigVarChar || t == kBigChar || t == kNVarChar || t == kNChar;
        if (chars && collations) r.skip(5);
        std::string raw;
        if (max == 0xFFFF) {
            raw = readPlp(r, v.null);
        } else {
            uint16_t len = r.u16();
            v.null = len == 0xFFFF;
            if (!v.null) raw = std::string(r.bytes(len));
        }
        v.type = chars ? 0 : kBytea;
        if (v.null) return v;
        if (t == kNVarChar || t == kNChar) {
            Reader w(raw);
            v.text = w.ucs2(raw.size() / 2);
        } else if (chars) {
            v.text = fromCp1250(raw);
        } else {
            v.text = toHex(raw);
        }
        return v;
    }
    case kText:
    case kNText:
    case kImage: {
        r.u32();
        if (t != kImage && collations) r.skip(5);
        uint32_t len = r.u32();
        v.type = t == kImage ? kBytea : 0;
        if (len == 0xFFFFFFFFu) return v;
        auto raw = r.bytes(len);
        v.null = false;
        if (t == kNText) {
            Reader w(raw);
            v.text = w.ucs2(raw.size() / 2);
        } else if (t == kText) {
            v.text = fromCp1250(raw);
        } else {
            v.text = toHex(raw);
        }
        return v;
    }
    case 0x27:
    case 0x2F:
    case 0x25:
    case 0x2D: {
        r.u8();
        uint8_t len = r.u8();
        bool chars = t == 0x27 || t == 0x2F;
        v.type = chars ? 0 : kBytea;
        if (len == 0 && !chars) return v;
        auto raw = r.bytes(len);
        v.null = false;
        v.text = chars ? fromCp1250(raw) : toHex(raw);
        return v;
    }
    default:
        throw ProtocolError(fmt::format("parameter type {:#x}", t));
    }
}

// The column of a result as SQL Server would type it.
struct Column {
    enum Kind { Int, Bit, Float, Decimal, Money, DateTime, VarChar, Text, Image, VarBinaryMax };
    Kind kind = VarChar;
    uint8_t size = 0; // Int, Float
    uint8_t precision = 0, scale = 0;
    uint32_t chars = 1; // VarChar
};

uint8_t decimalBytes(int precision) {
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

Column typeOf(const PGresult* r, int c, bool maxTypes) {
    Column col;
    Oid t = PQftype(r, c);
    int mod = PQfmod(r, c);
    bool fromTable = PQftable(r, c) != InvalidOid;
    int rows = PQntuples(r);
    switch (t) {
    case kBool:
        col.kind = Column::Bit;
        break;
    case kInt2:
        col.kind = Column::Int;
        col.size = 2;
        break;
    case kInt4:
    case kOid:
        col.kind = Column::Int;
        col.size = 4;
        break;
    case kInt8:
        col.kind = Column::Int;
        col.size = 8;
        break;
    case kFloat4:
        col.kind = Column::Float;
        col.size = 4;
        break;
    case kFloat8:
        col.kind = Column::Float;
        col.size = 8;
        break;
    case kMoney:
        col.kind = Column::Money;
        break;
    case kDate:
    case kTimestamp:
    case kTimestampTz:
        col.kind = Column::DateTime;
        break;
    case kNumeric: {
        col.kind = Column::Decimal;
        if (mod >= 4) {
            col.precision = static_cast<uint8_t>(((mod - 4) >> 16) & 0xffff);
            col.scale = static_cast<uint8_t>((mod - 4) & 0xffff);
        } else {
            // An expression: SQL Server's widest decimal with the scale its values need.
            int scale = 0, whole = 1;
            for (int i = 0; i < rows; ++i) {
                if (PQgetisnull(r, i, c)) continue;
                scale = std::max(scale, fractionDigits(PQgetvalue(r, i, c)));
                whole = std::max(whole, integerDigits(PQgetvalue(r, i, c)));
            }
            col.precision = 38;
            col.scale = static_cast<uint8_t>(std::min(scale, std::max(0, 38 - whole)));
        }
        break;
    }
    case kBytea:
        col.kind = fromTable || !maxTypes ? Column::Image : Column::VarBinaryMax;
        break;
    default: {
        if (t == kTextOid && fromTable) {
            col.kind = Column::Text;
            break;
        }
        size_t chars =
            (t == kVarChar || t == kBpChar) && mod >= 4 ? static_cast<size_t>(mod - 4) : 0;
        if (chars == 0) {
            chars = 1;
            for (int i = 0; i < rows; ++i)
                if (!PQgetisnull(r, i, c)) chars = std::max(chars, utf8Length(PQgetvalue(r, i, c)));
        }
        if (chars > 8000) {
            col.kind = Column::Text;
        } else {
            col.kind = Column::VarChar;
            col.chars = static_cast<uint32_t>(chars);
        }
    }
    }
    return col;
}

bool startsWithWord(const std::string& lowerText, std::string_view word) {
    return lowerText.compare(0, word.size(), word) == 0 &&
           (lowerText.size() == word.size() ||
            !std::isalnum(static_cast<unsigned char>(lowerText[word.size()])));
}

// The spelling of name as the statement wrote it (PostgreSQL folds names to lower case).
std::string asWritten(const std::string& sql, const std::string& name) {
    std::string l = lower(sql), n = lower(name);
    size_t p = l.find(n);
    return p == std::string::npos ? name : sql.substr(p, name.size());
}

} // namespace

Session::Session(int fd, const Options& options, int id) : fd_(fd), options_(options), id_(id) {}

Session::~Session() {
    if (rows_ > 0)
        std::fprintf(stderr,
                     "tds-standin[%d]: %llu rows; own time %.3f s (%.2f us a row), PostgreSQL "
                     "%.3f s\n",
                     id_, static_cast<unsigned long long>(rows_), ownSeconds_,
                     ownSeconds_ * 1e6 / static_cast<double>(rows_), databaseSeconds_);
    if (pg_) PQfinish(pg_);
    ::close(fd_);
}

bool Session::readMessage(uint8_t& type, std::string& data) {
    data.clear();
    for (;;) {
        unsigned char h[8];
        size_t got = 0;
        while (got < sizeof h) {
            ssize_t n = ::recv(fd_, h + got, sizeof h - got, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        type = h[0];
        size_t len = static_cast<size_t>(h[2] << 8 | h[3]);
        if (len < 8) throw ProtocolError("packet too short");
        size_t at = data.size();
        if (at + len > kMaxMessage) throw ProtocolError("message too long");
        data.resize(at + len - 8);
        got = 0;
        while (got < len - 8) {
            ssize_t n = ::recv(fd_, data.data() + at + got, len - 8 - got, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        if (h[1] & 0x01) return true;
    }
}

namespace {
void sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw DatabaseGone{};
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void packet(int fd, uint8_t type, bool last, std::string_view body, uint8_t& seq) {
    char h[8] = {static_cast<char>(type),
                 static_cast<char>(last ? 1 : 0),
                 static_cast<char>((body.size() + 8) >> 8),
                 static_cast<char>((body.size() + 8) & 0xff),
                 0,
                 0,
                 static_cast<char>(seq++),
                 0};
    std::string p(h, 8);
    p.append(body);
    sendAll(fd, p.data(), p.size());
}
} // namespace

void Session::send(uint8_t type, const std::string& payload) {
    outType_ = type;
    out_.out = payload;
    finish();
}

void Session::flushFull() {
    size_t chunk = packetSize_ - 8;
    if (out_.out.size() < 8 * chunk) return;
    size_t at = 0;
    uint8_t seq = 1;
    while (out_.out.size() - at > chunk) {
        packet(fd_, outType_, false, std::string_view(out_.out).substr(at, chunk), seq);
        at += chunk;
    }
    out_.out.erase(0, at);
}

void Session::finish() {
    size_t chunk = packetSize_ - 8;
    size_t at = 0;
    uint8_t seq = 1;
    std::string_view all(out_.out);
    do {
        size_t n = std::min(chunk, all.size() - at);
        packet(fd_, outType_, at + n == all.size(), all.substr(at, n), seq);
        at += n;
    } while (at < all.size());
    out_.out.clear();
    outType_ = kReply;
}

void Session::run() {
    try {
        uint8_t type;
        std::string data;
        bool loggedIn = false;
        while (readMessage(type, data)) {
            if (!loggedIn) {
                if (type == kPrelogin) {
                    prelogin(data);
                    continue;
                }
                if (type != kLogin7) return; // TDS 4.2/5.0 logins: SQL Server hangs up
                if (!login(data)) return;
                loggedIn = true;
                continue;
            }
            switch (type) {
            case kBatch:
                batch(data);
                break;
            case kRpc:
                rpc(data);
                break;
            case kTransaction:
                transaction(data);
                break;
            case kAttention:
                attention();
                break;
            default:
                if (options_.verbose)
                    std::fprintf(stderr, "tds-standin[%d]: packet type %#x refused\n", id_, type);
                return;
            }
            if (lost()) return;
        }
    } catch (const ProtocolError& e) {
        std::fprintf(stderr, "tds-standin[%d]: %s\n", id_, e.what());
    } catch (const DatabaseGone&) {
    }
}

bool Session::lost() {
    return pg_ && PQstatus(pg_) == CONNECTION_BAD;
}

void Session::prelogin(const std::string& data) {
    (void)data;
    // VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS (off).
    Writer w;
    const uint8_t tokens[] = {0, 1, 2, 3, 4};
    const uint16_t lengths[] = {6, 1, 1, 4, 1};
    uint16_t offset = 5 * 5 + 1;
    for (int i = 0; i < 5; ++i) {
        w.u8(tokens[i]);
        w.u16be(offset);
        w.u16be(lengths[i]);
        offset = static_cast<uint16_t>(offset + lengths[i]);
    }
    w.u8(0xFF);
    w.u32be(0x0B001B59); // 11.0.7001
    w.u16be(0);
    w.u8(2); // ENCRYPT_NOT_SUP
    w.u8(0);
    w.u32(0);
    w.u8(0);
    send(kReply, w.out);
}

bool Session::login(const std::string& data) {
    Reader r(data);
    if (data.size() < 94) throw ProtocolError("short login");
    r.u32();
    uint32_t version = r.u32();
    uint32_t packet = r.u32();
    auto field = [&](size_t at) {
        size_t off = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
        size_t len = static_cast<uint8_t>(data[at + 2]) | static_cast<uint8_t>(data[at + 3]) << 8;
        if (off + 2 * len > data.size()) throw ProtocolError("login field outside the packet");
        return std::string(data, off, 2 * len);
    };
    auto text = [](const std::string& raw) {
        Reader t(raw);
        return t.ucs2(raw.size() / 2);
    };
    user_ = text(field(40));
    std::string pw = field(44);
    for (auto& c : pw) {
        auto b = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5);
        c = static_cast<char>((b << 4 | b >> 4) & 0xff);
    }
    std::string password = text(pw);
    std::fill(pw.begin(), pw.end(), '\0');
    database_ = text(field(68));
    if (database_.empty()) database_ = options_.database;

    switch (version >> 24) {
    case 0x74:
        tdsVersion_ = 0x74000004;
        break;
    case 0x73:
        tdsVersion_ = version == 0x730A0003 ? version : 0x730B0003;
        break;
    case 0x72:
        tdsVersion_ = 0x72090002;
        break;
    case 0x71:
        tdsVersion_ = 0x71000001;
        break;
    case 0x70:
    case 0x07:
        tdsVersion_ = 0x07000000;
        break;
    default:
        tdsVersion_ = 0x74000004;
    }
    size_t requested = packet == 0 ? 4096 : packet;
    size_t agreed = std::clamp<size_t>(requested, 512, 32767);

    const char* keys[] = {"dbname",          "user", "password", "application_name", "options",
                          "connect_timeout", nullptr};
    // PGOPTIONS adds to the settings the stand-in needs (a benchmark's planner settings).
    const char* extra = std::getenv("PGOPTIONS");
    std::string pgOptions = "-c DateStyle=ISO,YMD -c extra_float_digits=1 -c bytea_output=hex";
    if (extra && *extra) pgOptions += std::string(" ") + extra;
    const char* values[] = {database_.c_str(), user_.c_str(), password.c_str(), "zem-tds-standin",
                            pgOptions.c_str(), "15",          nullptr};
    pg_ = PQconnectdbParams(keys, values, 0);
    std::fill(password.begin(), password.end(), '\0');
    Writer& w = out_;
    w.out.clear();
    if (PQstatus(pg_) != CONNECTION_OK) {
        std::string why = PQerrorMessage(pg_);
        if (options_.verbose)
            std::fprintf(stderr, "tds-standin[%d]: login of %s refused: %s", id_, user_.c_str(),
                         why.c_str());
        bool noDatabase = why.find("database \"") != std::string::npos &&
                          why.find("does not exist") != std::string::npos;
        bool refused = why.find("password authentication failed") != std::string::npos ||
                       why.find("no password supplied") != std::string::npos ||
                       why.find("role \"") != std::string::npos || noDatabase;
        if (!refused) return false; // the database server is away: so is SQL Server
        if (noDatabase)
            error(4060, 1, 11,
                  fmt::format("Cannot open database \"{}\" requested by the login. The login "
                              "failed.",
                              database_));
        error(18456, 1, 14, fmt::format("Login failed for user '{}'.", user_));
        done(kDone, kFailed, 0);
        finish();
        return false;
    }
    PQsetClientEncoding(pg_, "UTF8");
    envchange(1, database_, "master");
    info(5701, 2, fmt::format("Changed database context to '{}'.", database_));
    if (tdsVersion_ >= 0x71000000) {
        w.u8(kEnvChange);
        w.u16(1 + 1 + 5 + 1);
        w.u8(7);
        w.u8(5);
        w.bytes(std::string_view(kCollation, 5));
        w.u8(0);
    }
    envchange(2, "us_english", "");
    info(5703, 1, "Changed language setting to us_english.");
    {
        Writer a;
        a.u8(1);
        a.u32be(tdsVersion_);
        a.bvarchar("Microsoft SQL Server");
        a.u32be(0x0B001B59);
        w.u8(kLoginAck);
        w.u16(static_cast<uint32_t>(a.out.size()));
        w.bytes(a.out);
    }
    envchange(4, std::to_string(agreed), "4096");
    done(kDone, 0, 0);
    finish();
    packetSize_ = agreed;
    return true;
}

void Session::envchange(uint8_t type, const std::string& now, const std::string& before) {
    Writer a;
    a.u8(type);
    a.bvarchar(now);
    a.bvarchar(before);
    out_.u8(kEnvChange);
    out_.u16(static_cast<uint32_t>(a.out.size()));
    out_.bytes(a.out);
}

void Session::error(uint32_t number, uint8_t state, uint8_t cls, const std::string& text) {
    Writer a;
    a.u32(number);
    a.u8(state);
    a.u8(cls);
    a.usvarchar(text);
    a.bvarchar(kServerName);
    a.bvarchar("");
    if (tdsVersion_ >= 0x72000000)
        a.u32(1);
    else
        a.u16(1);
    out_.u8(cls > 10 ? kError : kInfo);
    out_.u16(static_cast<uint32_t>(a.out.size()));
    out_.bytes(a.out);
    if (options_.verbose)
        std::fprintf(stderr, "tds-standin[%d]: message %u: %s\n", id_, number, text.c_str());
}

void Session::info(uint32_t number, uint8_t state, const std::string& text) {
    error(number, state, 0, text);
}

void Session::done(uint8_t token, uint16_t status, uint64_t count) {
    out_.u8(token);
    out_.u16(status);
    out_.u16(0xC1); // SELECT; clients read the status and the count
    if (tdsVersion_ >= 0x72000000)
        out_.u64(count);
    else
        out_.u32(static_cast<uint32_t>(count));
}

void Session::pgError(const PGresult* r, const std::string& original) {
    const char* st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* pm = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    std::string state = st ? st : "", msg = pm ? pm : PQresultErrorMessage(r);
    auto quoted = [&]() {
        size_t a = msg.find('"'), b = a == std::string::npos ? a : msg.find('"', a + 1);
        return b == std::string::npos ? std::string() : msg.substr(a + 1, b - a - 1);
    };
    if (state == "42703") {
        // column "x" does not exist / column t.x does not exist
        std::string name = quoted();
        if (name.empty() && msg.rfind("column ", 0) == 0)
            name = msg.substr(7, msg.find(" does not exist") - 7);
        if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
        error(207, 1, 16, fmt::format("Invalid column name '{}'.", asWritten(original, name)));
    } else if (state == "42P01") {
        error(208, 1, 16, fmt::format("Invalid object name '{}'.", asWritten(original, quoted())));
    } else if (state == "42601") {
        std::string near = quoted();
        error(102, 1, 15, fmt::format("Incorrect syntax near '{}'.", asWritten(original, near)));
    } else if (state == "42883" && msg.rfind("function ", 0) == 0) {
        std::string name = msg.substr(9, msg.find('(') - 9);
        error(195, 10, 15,
              fmt::format("'{}' is not a recognized built-in function name.",
                          asWritten(original, name)));
    } else if (state == "22012") {
        error(8134, 1, 16, "Divide by zero error encountered.");
    } else if (state == "22008") {
        error(242, 3, 16,
              "The conversion of a varchar data type to a datetime data type resulted in an "
              "out-of-range value.");
    } else if (state == "42501") {
        error(229, 5, 14, msg);
    } else if (state == "23505") {
        error(2627, 1, 14, msg);
    } else {
        error(50000, 1, 16, msg);
    }
}

std::string Session::rewrite(const std::string& tsql, const std::vector<Param>& defs) const {
    std::string s = zem::odbc::dialectSql(tsql, "PostgreSQL");
    if (defs.empty()) return s;
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            for (;;) {
                j = s.find(close, j);
                if (j == std::string::npos) {
                    j = s.size();
                    break;
                }
                if (j + 1 < s.size() && s[j + 1] == close) {
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            out.append(s, i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            size_t j = s.find('\n', i);
            j = j == std::string::npos ? s.size() : j;
            out.append(s, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            j = j == std::string::npos ? s.size() : j + 2;
            out.append(s, i, j - i);
            i = j;
        } else if (c == '@' && (i + 1 >= s.size() || s[i + 1] != '@')) {
            size_t j = i + 1;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            std::string name = lower(s.substr(i, j - i));
            size_t k = 0;
            while (k < defs.size() && defs[k].name != name) ++k;
            if (k < defs.size())
                out += "$" + std::to_string(k + 1);
            else
                out.append(s, i, j - i);
            i = j;
        } else if (c == '@') {
            size_t j = i + 2;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            out.append(s, i, j - i);
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

namespace {
// The statements of a batch made of SET statements only, each as its lower-case words; empty
// for any other batch.
std::vector<std::vector<std::string>> setStatements(const std::string& tsql) {
    std::vector<std::vector<std::string>> statements;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        std::string l = lower(word);
        word.clear();
        if (l == "set" || statements.empty()) statements.emplace_back();
        statements.back().push_back(l);
    };
    for (char c : tsql) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ';')
            flush();
        else
            word.push_back(c);
    }
    flush();
    for (const auto& st : statements)
        if (st.size() < 2 || st[0] != "set") return {};
    return statements;
}
} // namespace

bool Session::handleSet(const std::string& tsql) {
    // The options of SET statements are the session's, here; PostgreSQL has none of them.
    auto statements = setStatements(tsql);
    if (statements.empty()) return false;
    for (const auto& st : statements) {
        if (st[1] == "textsize" && st.size() > 2) {
            long n = std::strtol(st[2].c_str(), nullptr, 10);
            textSize_ = n <= 0 ? kDefaultTextSize : n;
        } else if (st[1] == "fmtonly" && st.size() > 2) {
            fmtOnly_ = st[2] == "on";
        }
    }
    return true;
}

void Session::batch(const std::string& data) {
    Reader r(data);
    if (tdsVersion_ >= 0x72000000) {
        uint32_t total = r.u32();
        if (total < 4) throw ProtocolError("headers");
        r.skip(total - 4);
    }
    std::string sql = r.ucs2(r.left() / 2);
    if (options_.verbose) std::fprintf(stderr, "tds-standin[%d]: batch %s\n", id_, sql.c_str());
    if (handleSet(sql)) {
        done(kDone, 0, 0);
    } else {
        if (fmtOnly_) {
            PGresult* p = PQprepare(pg_, "", rewrite(sql, {}).c_str(), 0, nullptr);
            bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
            if (!ok) pgError(p, sql);
            PQclear(p);
            if (ok) ok = describePrepared("", sql);
            done(kDone, ok ? 0 : kFailed, 0);
        } else {
            execute(rewrite(sql, {}), {}, false);
            if (lost()) return;
        }
    }
    if (attentionSeen_) {
        out_.out.clear();
        done(kDone, kAttn, 0);
        attentionSeen_ = false;
    }
    finish();
}

void Session::attention() {
    out_.out.clear();
    done(kDone, kAttn, 0);
    finish();
}

bool Session::execute(const std::string& sql, const std::vector<Param>& params, bool inProc,
                      const std::string& prepared, bool last) {
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const auto& p : params) {
        types.push_back(p.type);
        values.push_back(p.null ? nullptr : p.text.c_str());
    }
    int n = static_cast<int>(params.size());
    int sent;
    if (!prepared.empty())
        sent = PQsendQueryPrepared(pg_, prepared.c_str(), n, values.data(), nullptr, nullptr, 0);
    else if (params.empty() && !inProc)
        sent = PQsendQuery(pg_, sql.c_str());
    else
        sent = PQsendQueryParams(pg_, sql.c_str(), n, types.data(), values.data(), nullptr, nullptr,
                                 0);
    if (!sent) throw DatabaseGone{};
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    // While the database works, the client may ask to cancel (an ATTENTION packet).
    for (;;) {
        if (!PQconsumeInput(pg_)) break;
        if (!PQisBusy(pg_)) break;
        pollfd fds[2] = {{PQsocket(pg_), POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, attentionSeen_ ? 1 : 2, -1) < 0 && errno != EINTR) break;
        if (!attentionSeen_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t type;
            std::string data;
            bool alive = readMessage(type, data);
            if (!alive || type == kAttention) {
                if (PGcancel* c = PQgetCancel(pg_)) {
                    char buf[256];
                    PQcancel(c, buf, sizeof buf);
                    PQfreeCancel(c);
                }
                attentionSeen_ = true;
                if (!alive) throw DatabaseGone{};
            }
        }
    }
    auto answered = Clock::now();
    databaseSeconds_ += std::chrono::duration<double>(answered - started).count();
    bool ok = true;
    PGresult* prev = nullptr;
    while (PGresult* res = PQgetResult(pg_)) {
        if (prev) {
            ok = PQresultStatus(prev) != PGRES_FATAL_ERROR && ok;
            results(prev, sql, inProc, true);
            PQclear(prev);
        }
        prev = res;
    }
    if (prev) {
        ok = PQresultStatus(prev) != PGRES_FATAL_ERROR && ok;
        results(prev, sql, inProc, inProc || !last);
        PQclear(prev);
    }
    ownSeconds_ += std::chrono::duration<double>(Clock::now() - answered).count();
    if (lost()) throw DatabaseGone{};
    return ok;
}

void Session::results(PGresult* r, const std::string& original, bool inProc, bool more) {
    uint8_t token = inProc ? kDoneInProc : kDone;
    uint16_t moreBit = more ? kMore : 0;
    // A described statement is a command result with the columns of its rows.
    ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK && PQnfields(r) > 0) status = PGRES_TUPLES_OK;
    switch (status) {
    case PGRES_TUPLES_OK:
    case PGRES_SINGLE_TUPLE: {
        int cols = PQnfields(r), rows = PQntuples(r);
        rows_ += static_cast<uint64_t>(rows);
        bool maxTypes = tdsVersion_ >= 0x72000000;
        bool userType32 = tdsVersion_ >= 0x72000000;
        bool collations = tdsVersion_ >= 0x71000000;
        bool nbc = tdsVersion_ >= 0x730B0003;
        std::vector<Column> meta;
        out_.u8(kColMetadata);
        out_.u16(static_cast<uint32_t>(cols));
        for (int c = 0; c < cols; ++c) {
            Column col = typeOf(r, c, maxTypes);
            meta.push_back(col);
            if (userType32)
                out_.u32(0);
            else
                out_.u16(0);
            out_.u16(0x0001 | 0x0008); // nullable, updatability unknown
            auto tableName = [&] {
                if (tdsVersion_ >= 0x72000000) {
                    out_.u8(1);
                    out_.usvarchar("t");
                } else {
                    out_.usvarchar("t");
                }
            };
            switch (col.kind) {
            case Column::Int:
                out_.u8(kIntN);
                out_.u8(col.size);
                break;
            case Column::Bit:
                out_.u8(kBitN);
                out_.u8(1);
                break;
            case Column::Float:
                out_.u8(kFltN);
                out_.u8(col.size);
                break;
            case Column::Money:
                out_.u8(kMoneyN);
                out_.u8(8);
                break;
            case Column::DateTime:
                out_.u8(kDateTimeN);
                out_.u8(8);
                break;
            case Column::Decimal:
                out_.u8(kDecimalN);
                out_.u8(decimalBytes(col.precision));
                out_.u8(col.precision);
                out_.u8(col.scale);
                break;
            case Column::VarChar:
                out_.u8(kBigVarChar);
                out_.u16(col.chars);
                if (collations) out_.bytes(std::string_view(kCollation, 5));
                break;
            case Column::Text:
                out_.u8(kText);
                out_.u32(0x7FFFFFFF);
                if (collations) out_.bytes(std::string_view(kCollation, 5));
                tableName();
                break;
            case Column::Image:
                out_.u8(kImage);
                out_.u32(0x7FFFFFFF);
                tableName();
                break;
            case Column::VarBinaryMax:
                out_.u8(kBigVarBinary);
                out_.u16(0xFFFF);
                break;
            }
            out_.bvarchar(PQfname(r, c));
        }
        for (int i = 0; i < rows; ++i) {
            bool anyNull = false;
            for (int c = 0; c < cols && !anyNull; ++c) anyNull = PQgetisnull(r, i, c);
            bool bitmap = nbc && anyNull;
            out_.u8(bitmap ? kNbcRow : kRow);
            if (bitmap) {
                std::string bits(static_cast<size_t>((cols + 7) / 8), '\0');
                for (int c = 0; c < cols; ++c)
                    if (PQgetisnull(r, i, c))
                        bits[static_cast<size_t>(c / 8)] |= static_cast<char>(1 << (c % 8));
                out_.bytes(bits);
            }
            for (int c = 0; c < cols; ++c) {
                const Column& col = meta[static_cast<size_t>(c)];
                bool null = PQgetisnull(r, i, c);
                if (null && bitmap) continue;
                const char* v = PQgetvalue(r, i, c);
                switch (col.kind) {
                case Column::Int:
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    out_.u8(col.size);
                    out_.le(static_cast<uint64_t>(std::strtoll(v, nullptr, 10)), col.size);
                    break;
                case Column::Bit:
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    out_.u8(1);
                    out_.u8(v[0] == 't' || v[0] == '1' ? 1 : 0);
                    break;
                case Column::Float: {
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    out_.u8(col.size);
                    double d = std::strtod(v, nullptr);
                    if (col.size == 4) {
                        float f = static_cast<float>(d);
                        uint32_t bits;
                        std::memcpy(&bits, &f, 4);
                        out_.u32(bits);
                    } else {
                        uint64_t bits;
                        std::memcpy(&bits, &d, 8);
                        out_.u64(bits);
                    }
                    break;
                }
                case Column::Money: {
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    std::string digits;
                    for (const char* p = v; *p; ++p)
                        if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')
                            digits.push_back(*p);
                    bool neg;
                    auto x = static_cast<int64_t>(scaled(digits.c_str(), 4, neg));
                    if (neg) x = -x;
                    out_.u8(8);
                    out_.u32(static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32));
                    out_.u32(static_cast<uint32_t>(static_cast<uint64_t>(x) & 0xffffffffu));
                    break;
                }
                case Column::DateTime: {
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    int32_t days;
                    uint32_t ticks;
                    toDateTime(v, days, ticks);
                    out_.u8(8);
                    out_.u32(static_cast<uint32_t>(days));
                    out_.u32(ticks);
                    break;
                }
                case Column::Decimal: {
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    bool neg;
                    auto mag = scaled(v, col.scale, neg);
                    uint8_t len = decimalBytes(col.precision);
                    out_.u8(len);
                    out_.u8(neg && mag != 0 ? 0 : 1);
                    for (int k = 0; k < len - 1; ++k) {
                        out_.u8(static_cast<uint32_t>(mag & 0xff));
                        mag >>= 8;
                    }
                    break;
                }
                case Column::VarChar: {
                    if (null) {
                        out_.u16(0xFFFF);
                        break;
                    }
                    std::string b = toCp1250(v);
                    if (b.size() > col.chars) b.resize(col.chars);
                    out_.u16(static_cast<uint32_t>(b.size()));
                    out_.bytes(b);
                    break;
                }
                case Column::Text:
                case Column::Image: {
                    if (null) {
                        out_.u8(0);
                        break;
                    }
                    std::string b = col.kind == Column::Text ? toCp1250(v) : fromHex(v);
                    // SQL Server cuts long values at the session's TEXTSIZE.
                    if (textSize_ > 0 && b.size() > static_cast<size_t>(textSize_))
                        b.resize(static_cast<size_t>(textSize_));
                    out_.u8(16);
                    out_.bytes(std::string(16, '\x01'));
                    out_.bytes(std::string(8, '\0'));
                    out_.u32(static_cast<uint32_t>(b.size()));
                    out_.bytes(b);
                    break;
                }
                case Column::VarBinaryMax: {
                    if (null) {
                        out_.u64(~uint64_t(0));
                        break;
                    }
                    std::string b = fromHex(v);
                    if (textSize_ > 0 && b.size() > static_cast<size_t>(textSize_))
                        b.resize(static_cast<size_t>(textSize_));
                    out_.u64(b.size());
                    if (!b.empty()) {
                        out_.u32(static_cast<uint32_t>(b.size()));
                        out_.bytes(b);
                    }
                    out_.u32(0);
                    break;
                }
                }
            }
            flushFull();
        }
        done(token, static_cast<uint16_t>(moreBit | kCount), static_cast<uint64_t>(rows));
        break;
    }
    case PGRES_COMMAND_OK: {
        std::string tag = lower(PQcmdStatus(r));
        bool counted = false;
        for (auto w : {"insert", "update", "delete", "merge", "select", "copy"})
            counted = counted || startsWithWord(tag, w);
        if (counted)
            done(token, static_cast<uint16_t>(moreBit | kCount),
                 std::strtoull(PQcmdTuples(r), nullptr, 10));
        else
            done(token, moreBit, 0);
        break;
    }
    case PGRES_EMPTY_QUERY:
        done(token, moreBit, 0);
        break;
    default:
        pgError(r, original);
        done(token, static_cast<uint16_t>(moreBit | kFailed), 0);
        break;
    }
}

bool Session::describePrepared(const std::string& pgName, const std::string& original) {
    PGresult* d = PQdescribePrepared(pg_, pgName.c_str());
    if (PQresultStatus(d) != PGRES_COMMAND_OK) {
        pgError(d, original);
        PQclear(d);
        return false;
    }
    if (PQnfields(d) > 0) {
        // The metadata alone, as a result without rows.
        size_t mark = out_.out.size();
        results(d, original, true, true);
        // results() ended it with a counted DONEINPROC: SQL Server gives the metadata bare.
        size_t doneSize = 1 + 2 + 2 + (tdsVersion_ >= 0x72000000 ? 8 : 4);
        if (out_.out.size() >= mark + doneSize) out_.out.resize(out_.out.size() - doneSize);
    }
    PQclear(d);
    return true;
}

bool Session::runPrepared(const Prepared& p, const std::vector<Param>& params) {
    if (p.pgName.empty()) {
        handleSet(p.setSql);
        done(kDoneInProc, kMore, 0);
        return true;
    }
    return execute({}, params, true, p.pgName);
}

bool Session::prepare(const std::string& tsql, std::vector<Param> defs, int& handle) {
    if (!setStatements(tsql).empty()) {
        handle = nextHandle_++;
        prepared_[handle] = Prepared{{}, std::move(defs), tsql};
        return true;
    }
    std::string sql = rewrite(tsql, defs);
    std::vector<Oid> types;
    for (const auto& p : defs) types.push_back(p.type);
    int h = nextHandle_++;
    std::string name = "zem_tds_" + std::to_string(h);
    PGresult* r =
        PQprepare(pg_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) pgError(r, tsql);
    PQclear(r);
    if (!ok) {
        if (lost()) throw DatabaseGone{};
        return false;
    }
    prepared_[h] = Prepared{name, std::move(defs), {}};
    handle = h;
    return true;
}

void Session::rpc(const std::string& data) {
    Reader r(data);
    if (tdsVersion_ >= 0x72000000) {
        uint32_t total = r.u32();
        if (total < 4) throw ProtocolError("headers");
        r.skip(total - 4);
    }
    bool collations = tdsVersion_ >= 0x71000000;
    while (!r.atEnd()) {
        uint16_t nameLen = r.u16();
        int proc = 0;
        std::string procName;
        if (nameLen == 0xFFFF) {
            proc = r.u16();
        } else {
            procName = lower(r.ucs2(nameLen));
            static const std::pair<const char*, int> names[] = {{"sp_executesql", 10},
                                                                {"sp_prepare", 11},
                                                                {"sp_execute", 12},
                                                                {"sp_prepexec", 13},
                                                                {"sp_unprepare", 15}};
            std::string bare = procName.substr(procName.rfind('.') + 1);
            for (const auto& [n, id] : names)
                if (bare == n) proc = id;
        }
        r.u16(); // option flags
        struct Arg {
            std::string name;
            Typed value;
        };
        std::vector<Arg> args;
        while (!r.atEnd() && r.peek() != 0x80 && r.peek() != 0xFF && r.peek() != 0xFE) {
            Arg a;
            a.name = lower(r.ucs2(r.u8()));
            r.u8(); // status: by reference or not
            a.value = readTyped(r, collations);
            args.push_back(std::move(a));
        }
        bool more = !r.atEnd();
        if (more) r.u8();
        if (options_.verbose)
            std::fprintf(
                stderr, "tds-standin[%d]: rpc %d %s (%zu arguments)%s%s\n", id_, proc,
                procName.c_str(), args.size(), args.empty() ? "" : " ",
                args.empty() ? "" : args[std::min<size_t>(args.size() - 1, 2)].value.text.c_str());

        auto arg = [&](size_t i) -> const Typed& {
            static const Typed none;
            return i < args.size() ? args[i].value : none;
        };
        // Values after the first `from` arguments, typed as the definitions declare them.
        auto bind = [&](const std::vector<Param>& defs, size_t from) {
            std::vector<Param> out = defs;
            size_t next = 0;
            for (size_t i = from; i < args.size(); ++i) {
                size_t k = next;
                if (!args[i].name.empty()) {
                    for (k = 0; k < out.size() && out[k].name != args[i].name; ++k) {
                    }
                }
                if (k >= out.size()) {
                    Param p;
                    p.name = args[i].name;
                    p.type = args[i].value.type;
                    out.push_back(p);
                }
                Param& p = out[k];
                p.null = args[i].value.null;
                p.text = args[i].value.text;
                if (p.type == 0 && args[i].value.type != 0) p.type = args[i].value.type;
                next = k + 1;
            }
            return out;
        };
        auto returnHandle = [&](int handle) {
            out_.u8(kReturnValue);
            out_.u16(0);
            out_.bvarchar("@handle");
            out_.u8(1);
            if (tdsVersion_ >= 0x72000000)
                out_.u32(0);
            else
                out_.u16(0);
            out_.u16(0x0001);
            out_.u8(kIntN);
            out_.u8(4);
            out_.u8(4);
            out_.u32(static_cast<uint32_t>(handle));
        };
        bool ok = true;
        int handle = 0;
        switch (proc) {
        case 10: { // sp_executesql
            std::string stmt = arg(0).text;
            auto defs = parseDefinitions(arg(1).text);
            auto params = bind(defs, 2);
            ok = execute(rewrite(stmt, params), params, true);
            break;
        }
        case 11: // sp_prepare
            ok = prepare(arg(2).text, parseDefinitions(arg(1).text), handle) &&
                 (prepared_[handle].pgName.empty() ||
                  describePrepared(prepared_[handle].pgName, arg(2).text));
            if (ok) done(kDoneInProc, kMore, 0);
            break;
        case 13: { // sp_prepexec
            ok = prepare(arg(2).text, parseDefinitions(arg(1).text), handle);
            if (ok) ok = runPrepared(prepared_[handle], bind(prepared_[handle].defs, 3));
            break;
        }
        case 12: { // sp_execute
            auto it = prepared_.find(std::atoi(arg(0).text.c_str()));
            if (it == prepared_.end()) {
                error(
                    8179, 4, 16,
                    fmt::format("Could not find prepared statement with handle {}.", arg(0).text));
                ok = false;
            } else {
                ok = runPrepared(it->second, bind(it->second.defs, 1));
            }
            break;
        }
        case 15: { // sp_unprepare
            auto it = prepared_.find(std::atoi(arg(0).text.c_str()));
            if (it != prepared_.end() && !it->second.pgName.empty()) {
                PQclear(PQexec(pg_, ("DEALLOCATE " + it->second.pgName).c_str()));
                prepared_.erase(it);
            }
            break;
        }
        default:
            error(2812, 62, 16,
                  fmt::format("Could not find stored procedure '{}'.",
                              procName.empty() ? std::to_string(proc) : procName));
            ok = false;
        }
        if (lost()) return;
        if (attentionSeen_) break;
        out_.u8(kReturnStatus);
        out_.u32(ok ? 0 : 1);
        if (handle && (proc == 11 || proc == 13)) returnHandle(handle);
        done(kDoneProc, static_cast<uint16_t>((more ? kMore : 0) | (ok ? 0 : kFailed)), 0);
    }
    if (attentionSeen_) {
        out_.out.clear();
        done(kDone, kAttn, 0);
        attentionSeen_ = false;
    }
    finish();
}

void Session::transaction(const std::string& data) {
    Reader r(data);
    if (tdsVersion_ >= 0x72000000) {
        uint32_t total = r.u32();
        if (total < 4) throw ProtocolError("headers");
        r.skip(total - 4);
    }
    uint16_t request = r.u16();
    auto descriptor = [&](uint8_t type, bool begin) {
        Writer a;
        a.u8(type);
        if (begin) {
            a.u8(8);
            a.u64(transaction_);
            a.u8(0);
        } else {
            a.u8(0);
            a.u8(8);
            a.u64(transaction_);
        }
        out_.u8(kEnvChange);
        out_.u16(static_cast<uint32_t>(a.out.size()));
        out_.bytes(a.out);
    };
    auto run = [&](const char* sql) {
        PGresult* res = PQexec(pg_, sql);
        bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok) pgError(res, sql);
        PQclear(res);
        return ok;
    };
    bool ok = true;
    switch (request) {
    case 5: // begin
        ++transaction_;
        ok = run("BEGIN");
        if (ok) descriptor(8, true);
        break;
    case 7:   // commit
    case 8: { // rollback
        bool commit = request == 7;
        if (commit && r.left() >= 1) r.u8();
        ok = run(commit ? "COMMIT" : "ROLLBACK");
        if (ok) descriptor(commit ? 9 : 10, false);
        uint8_t flags = r.left() >= 1 ? r.u8() : 0;
        if (ok && (flags & 1)) {
            ++transaction_;
            ok = run("BEGIN");
            if (ok) descriptor(8, true);
        }
        break;
    }
    default:
        break;
    }
    done(kDone, ok ? 0 : kFailed, 0);
    finish();
}

} // namespace zem::tds
