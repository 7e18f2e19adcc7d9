#include "platform/base/Text.h"

#include "platform/base/Cp1250.h"

#include <cstdint>

namespace zem {

namespace {
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
} // namespace

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string trimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && isBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string upperText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        char32_t cp = nextCodePoint(s, pos);
        if (cp >= 'a' && cp <= 'z')
            cp -= 32;
        else if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7))
            cp -= 32;
        else if (cp >= 0x100 && cp <= 0x17E && cp != 0x138 && cp != 0x149) {
            // Latin Extended-A pairs upper/lower as even/odd, except for a few ranges that are
            // shifted by one; those hold the Polish letters Ł, Ń, Ź and Ż.
            bool shifted = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
            if (shifted ? (cp % 2 == 0) : (cp % 2 == 1)) cp -= 1;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upperAscii(a) == upperAscii(b);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

size_t lengthChars(std::string_view s) {
    size_t n = 0;
    for (size_t pos = 0; pos < s.size(); ++n) nextCodePoint(s, pos);
    return n;
}

std::string cutChars(std::string_view s, size_t maxChars) {
    size_t pos = 0;
    for (size_t n = 0; n < maxChars && pos < s.size(); ++n) nextCodePoint(s, pos);
    return std::string(s.substr(0, pos));
}

std::string crlfLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

std::string joinWord(std::string_view text, std::string_view word, std::string_view separator) {
    if (text.empty()) return std::string(word);
    if (word.empty()) return std::string(text);
    std::string r(text);
    r += separator;
    r += word;
    return r;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? s.npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

} // namespace zem

namespace zem {

bool tryStrToInt(std::string_view s, int& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL) return false;
    }
    if (base == 10 && v > (neg ? 2147483648LL : 2147483647LL)) return false;
    // Hexadecimal values fill all 32 bits, as the original read colours like $FF000008.
    long long r = neg ? -v : v;
    out = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(r)));
    return true;
}

int strToIntDef(std::string_view s, int def) {
    int v;
    return tryStrToInt(s, v) ? v : def;
}

} // namespace zem
