#include "platform/base/Version.h"

#include <fstream>

#include "platform/base/Settings.h"
#include "platform/base/Text.h"

namespace zem {

namespace {

// The program's file version, in a form that WersjaProgramu finds in any file of ours. The
// reader builds its search key from pieces so that the key itself appears only here. It sits
// beside its reader so that every program that asks for its version carries the stamp.
[[gnu::used]] const char kFileVersion[] = "\x01ZEM_FILE_VERSION=" ZEM_VERSION_TEXT "\x01";

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::string WersjaProgramu(const std::string& file) {
    std::ifstream f(file.empty() ? programPath() : file, std::ios::binary);
    if (!f) return {};
    const std::string key = std::string("\x01ZEM_FILE_") + "VERSION=";
    std::string carry;
    char buf[65536];
    while (f) {
        f.read(buf, sizeof buf);
        std::string chunk = carry + std::string(buf, static_cast<size_t>(f.gcount()));
        auto at = chunk.find(key);
        if (at != std::string::npos) {
            auto end = chunk.find('\x01', at + key.size());
            if (end == std::string::npos) {
                // The stamp runs over the chunk boundary: read a little more.
                char more[64];
                f.read(more, sizeof more);
                chunk.append(more, static_cast<size_t>(f.gcount()));
                end = chunk.find('\x01', at + key.size());
                if (end == std::string::npos) return {};
            }
            auto parts = split(chunk.substr(at + key.size(), end - at - key.size()), '.');
            if (parts.size() != 4) return {};
            std::string out;
            for (const auto& p : parts) {
                if (!allDigits(p) || p.size() > 9) return {};
                if (!out.empty()) out += '.';
                out += std::to_string(std::stoul(p));
            }
            return out;
        }
        carry = chunk.size() > key.size() ? chunk.substr(chunk.size() - key.size()) : chunk;
    }
    return {};
}

} // namespace zem
