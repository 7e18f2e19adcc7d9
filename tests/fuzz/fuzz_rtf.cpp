// The RTF writer on any text and font name: the document is 7-bit text whose groups close in
// order and end with the document, whatever the input held.
#include <cstdlib>
#include <string>

#include "platform/richedit/RichEdit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    zem::richedit::Font font;
    size_t cut = in.find('\0');
    if (cut != std::string::npos) {
        font.face = in.substr(0, cut);
        in.erase(0, cut + 1);
    }
    font.size = size > 0 ? static_cast<int>(data[0]) - 20 : 8;
    std::string rtf = zem::richedit::plainTextToRtf(in, font);
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rtf[i]);
        if (c >= 0x80) std::abort();
        if (c == '\\') {
            ++i; // an escaped character is never a group
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth < 0) std::abort();
            if (depth == 0 && rtf.find_first_not_of("\r\n", i + 1) != std::string::npos)
                std::abort();
        }
    }
    if (depth != 0) std::abort();
    return 0;
}
