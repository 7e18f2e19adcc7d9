// The option text of a configuration (INFOBLOB) on any bytes: the list reader, the key lookup,
// the font text and the whole set of options read from it.
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Konfiguracja.h"
#include "platform/base/CommaText.h"

namespace {

// An item written back in double quotes, as an option that holds commas or blanks is stored.
std::string wCudzyslowie(const std::string& item) {
    std::string out = "\"";
    for (char c : item) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    auto items = zem::ElementyListy(in);
    for (const auto& item : items)
        if (item.find('\0') != std::string::npos) std::abort();

    // Any list of items survives being written out quoted and read again.
    std::string quoted;
    for (size_t i = 0; i < items.size(); ++i) quoted += (i ? "," : "") + wCudzyslowie(items[i]);
    if (zem::ElementyListy(quoted) != items) std::abort();

    zem::TOpcjeGImp o;
    o.OpcjeImportu = 1 << 30;
    zem::OpcjeKonfiguracji(o, in);
    if (o.ZestawCen < 0 || o.ZestawCen > 63) std::abort();
    if (o.OpisFont->Style < 0 || o.OpisFont->Style > 15) std::abort();

    // A key taken from the input itself is found, whatever it holds.
    if (!items.empty()) {
        const std::string& first = items.front();
        auto eq = first.find('=');
        if (eq != std::string::npos && eq + 1 < first.size()) {
            std::string v = zem::WartoscOpcji(items, first.substr(0, eq));
            if (v != first.substr(eq + 1)) std::abort();
        }
    }

    zem::TFont font;
    zem::UstawFont(font, in);
    if (font.Style < 0 || font.Style > 15) std::abort();
    return 0;
}
