/*
 * Converts text between the UTF-8 used inside the program and the two forms on the wire, UTF-16LE
 * and single-byte CP1250. Each conversion goes through code points: UTF-8 input is decoded one
 * character at a time, and UTF-8 output is built by one shared encoder. Input that cannot be
 * decoded is replaced, not reported, so the conversions themselves do not reject text; only
 * reading past the end of a message throws. The CP1250 table is the one shared state, built on
 * first use and constant afterwards.
 */
#include "Wire.h"

#include <array>
#include <iconv.h>
#include <mutex>
#include <unordered_map>

namespace zem::tds {

namespace {

// The lead byte carries the length and the top bits, each following byte six more: U+0105 gives
// 0x105 >> 6 = 4, so C4, then 85.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The next code point of a UTF-8 text; a malformed byte stands for U+FFFD.
char32_t nextUtf8(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). At least this byte is consumed, so loops over a text
    // always advance.
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t c = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks a sequence is not consumed, so it starts the next character: C4 41
        // yields U+FFFD, then "A".
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return c;
}

// CP1250's upper half, read once from the system's iconv.
struct Cp1250 {
    std::array<char32_t, 128> upper{};
    std::unordered_map<char32_t, uint8_t> back;
    Cp1250() {
        iconv_t cd = iconv_open("UTF-32LE", "CP1250");
        for (int b = 0x80; b < 0x100; ++b) {
            char in = static_cast<char>(b);
            char out[4] = {};
            char* ip = &in;
            char* op = out;
            size_t il = 1, ol = 4;
            char32_t c = 0xFFFD;
            // If the converter is unavailable or a byte has no mapping, c stays U+FFFD. Three
            // output bytes are enough, since code points end at 0x10FFFF.
            if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &ip, &il, &op, &ol) != size_t(-1))
                c = static_cast<char32_t>(static_cast<uint8_t>(out[0]) |
                                          (static_cast<uint8_t>(out[1]) << 8) |
                                          (static_cast<uint8_t>(out[2]) << 16));
            upper[static_cast<size_t>(b - 0x80)] = c;
            // Unmapped bytes stay out of the reverse map; otherwise U+FFFD would encode to one of
            // them instead of "?".
            if (c != 0xFFFD) back.emplace(c, static_cast<uint8_t>(b));
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

const Cp1250& cp1250() {
    // A function-local static is initialised once even when several threads arrive together.
    static const Cp1250 table;
    return table;
}

} // namespace

std::string Reader::ucs2(size_t chars) {
    // Taking the bytes first checks the length, so a count larger than the message throws before
    // the string is allocated.
    auto raw = take(chars * 2);
    std::u16string s(chars, u'\0');
    for (size_t i = 0; i < chars; ++i)
        s[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                     (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    return fromUtf16(s);
}

void Writer::bvarchar(std::string_view utf8) {
    auto w = utf16Bytes(utf8);
    // The count must fit one byte, so longer text is cut to 255 code units, which is 510 bytes.
    if (w.size() / 2 > 255) w.resize(510);
    u8(static_cast<uint32_t>(w.size() / 2));
    bytes(w);
}

void Writer::usvarchar(std::string_view utf8) {
    auto w = utf16Bytes(utf8);
    if (w.size() / 2 > 65535) w.resize(2 * 65535);
    u16(static_cast<uint32_t>(w.size() / 2));
    bytes(w);
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = nextUtf8(utf8, i);
        if (c >= 0x10000) {
            // Splits the 20 bits left after the subtraction: U+1F600 becomes 0xF600, giving D83D
            // and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate followed by a low one is joined, and ++i consumes the second unit. An
        // unpaired surrogate becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

std::string utf16Bytes(std::string_view utf8) {
    auto w = toUtf16(utf8);
    std::string out(w.size() * 2, '\0');
    for (size_t i = 0; i < w.size(); ++i) {
        out[2 * i] = static_cast<char>(w[i] & 0xff);
        out[2 * i + 1] = static_cast<char>(w[i] >> 8);
    }
    return out;
}

std::string toCp1250(std::string_view utf8) {
    const auto& t = cp1250();
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = nextUtf8(utf8, i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            auto it = t.back.find(c);
            out.push_back(it == t.back.end() ? '?' : static_cast<char>(it->second));
        }
    }
    return out;
}

std::string fromCp1250(std::string_view s) {
    const auto& t = cp1250();
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto b = static_cast<uint8_t>(ch);
        appendUtf8(out, b < 0x80 ? char32_t(b) : t.upper[b - 0x80u]);
    }
    return out;
}

size_t utf8Length(std::string_view s) {
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so C4 85 counts as one.
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace zem::tds
