#include "platform/richedit/RichEdit.h"

#include <fmt/format.h>

#include "platform/base/Cp1250.h"

namespace zem::richedit {

namespace {

// The byte a reader without Unicode shows: the character's own Windows-1250 byte, or "?".
void appendFallback(std::string& out, char32_t cp) {
    std::string utf8;
    appendUtf8(utf8, cp);
    std::string ansi = utf8ToCp1250(utf8);
    auto b = static_cast<unsigned char>(ansi.empty() ? '?' : ansi[0]);
    if (b < 0x80)
        out += static_cast<char>(b);
    else
        out += fmt::format("\\'{:02x}", b);
}

void appendUnicode(std::string& out, char32_t cp) {
    auto unit = [&](uint32_t u) {
        // \u takes a signed 16-bit number.
        out += fmt::format("\\u{}", u < 0x8000 ? static_cast<int>(u) : static_cast<int>(u) - 65536);
    };
    if (cp > 0xFFFF) {
        uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
        unit(0xD800 + (v >> 10));
        out += '?';
        unit(0xDC00 + (v & 0x3FF));
        out += '?';
        return;
    }
    unit(static_cast<uint32_t>(cp));
    appendFallback(out, cp);
}

// A font name ends at ";" in the font table, so that character cannot be part of it.
std::string fontName(std::string_view face) {
    std::string out;
    size_t pos = 0;
    while (pos < face.size()) {
        char32_t cp = nextCodePoint(face, pos);
        if (cp < 0x20 || cp == ';' || cp == 0x7F) continue;
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            appendFallback(out, cp);
        }
    }
    // A name with nothing left, such as ";", would leave the table entry blank.
    return out.empty() ? "MS Sans Serif" : out;
}

} // namespace

std::string plainTextToRtf(std::string_view text, const Font& font) {
    // \fs counts half points, so size 10 gives 20; a size outside 1 to 1638 falls back to 8
    // points, written as 16.
    int halfPoints = (font.size >= 1 && font.size <= 1638 ? font.size : 8) * 2;
    // The bare ";" that opens the colour table is entry 0, the default colour, which makes the
    // font's colour \cf1.
    std::string out = fmt::format("{{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1045"
                                  "{{\\fonttbl{{\\f0\\fnil\\fcharset238 {};}}}}\r\n"
                                  "{{\\colortbl ;\\red{}\\green{}\\blue{};}}\r\n"
                                  "\\viewkind4\\uc1\\pard\\cf1\\f0\\fs{}",
                                  fontName(font.face), font.red, font.green, font.blue, halfPoints);
    if (font.bold) out += "\\b";
    if (font.italic) out += "\\i";
    if (font.underline) out += "\\ul";
    if (font.strikeOut) out += "\\strike";
    // The space ends the last control word and is not shown; without it a text "5" after \fs16
    // would read as \fs165.
    out += ' ';
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = nextCodePoint(text, pos);
        switch (cp) {
        case '\r':
            // CR LF counts as one paragraph end, and so does either alone.
            if (pos < text.size() && text[pos] == '\n') ++pos;
            [[fallthrough]];
        case '\n':
            out += "\\par\r\n";
            break;
        case '\t':
            out += "\\tab ";
            break;
        case '\\':
        case '{':
        case '}':
            out += '\\';
            out += static_cast<char>(cp);
            break;
        default:
            // Other control characters, NUL and DEL included, are dropped.
            if (cp >= 0x80)
                appendUnicode(out, cp);
            else if (cp >= 0x20 && cp != 0x7F)
                out += static_cast<char>(cp);
            break;
        }
    }
    out += "\r\n}\r\n";
    return out;
}

} // namespace zem::richedit
