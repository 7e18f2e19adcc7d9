#pragma once

// What the original program asked of the Windows rich-edit control: a plain text put into an
// empty document in a given font, saved as Rich Text Format.

#include <cstdint>
#include <string>
#include <string_view>

namespace zem::richedit {

struct Font {
    std::string face = "MS Sans Serif";
    int size = 8; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint8_t red = 0, green = 0, blue = 0;
};

// The RTF document of a UTF-8 plain text: each line (ended by CR LF, CR or LF) is a paragraph;
// "\", "{" and "}" are escaped, and every character outside ASCII is written as \uN with its
// Windows-1250 byte (or "?") for readers without Unicode, so that any RTF reader shows Polish
// text as it was. Tabs stay tabs; other control characters are dropped.
std::string plainTextToRtf(std::string_view text, const Font& font);

} // namespace zem::richedit
