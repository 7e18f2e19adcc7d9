#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Removes the characters with codes 0 to 32 at both ends, as the original string routines did.
std::string trim(std::string_view s);
std::string trimRight(std::string_view s);

// Upper case of the ASCII letters only (names, switches, keys).
std::string upperAscii(std::string_view s);
// Upper case of every letter that Windows-1250 knows (Polish names).
std::string upperText(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
// A name kept in upper case (upperAscii) against a name in any case, in place: parameters and
// fields are looked up by name for every value of every row.
inline bool sameUpperName(std::string_view upper, std::string_view name) {
    if (upper.size() != name.size()) return false;
    for (size_t k = 0; k < upper.size(); ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper[k] != c) return false;
    }
    return true;
}
bool startsWithNoCase(std::string_view s, std::string_view prefix);

// Length and cut in characters, not bytes: the lengths of the Nemro columns count characters.
size_t lengthChars(std::string_view utf8);
std::string cutChars(std::string_view utf8, size_t maxChars);

// Joins word to text with a separator: the word when the text is empty, the text when the word
// is empty, otherwise text + separator + word.
std::string joinWord(std::string_view text, std::string_view word, std::string_view separator);

std::vector<std::string> split(std::string_view s, char sep);

// A text as a line of a Windows text file: every line feed that has no carriage return before
// it gets one (a driver's message may hold bare line feeds).
std::string crlfLineEnds(std::string_view s);

} // namespace zem

namespace zem {
// An integer as the original StrToIntDef read it: optional leading blanks, a sign, decimal
// digits or "$"/"0x" hexadecimal; anything else (or overflow of 32 bits) gives the default.
int strToIntDef(std::string_view s, int def);
bool tryStrToInt(std::string_view s, int& out);
} // namespace zem
