#pragma once

#include <string>
#include <string_view>

namespace zem {

// Text is UTF-8 inside the program and Windows-1250 at the Nemro connection and in log files.
// A character that Windows-1250 cannot hold becomes "?", one for each character, as the
// code-page conversion of the original platform did; malformed UTF-8 bytes do the same.
std::string utf8ToCp1250(std::string_view utf8);
std::string cp1250ToUtf8(std::string_view cp1250);

// Decodes one code point at pos and advances pos; malformed input yields U+FFFD for one byte.
char32_t nextCodePoint(std::string_view utf8, size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

} // namespace zem
