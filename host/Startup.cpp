#include "host/Startup.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include "platform/base/Cp1250.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"

namespace zem {

namespace {

std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}

// The program's file version, in a form that WersjaProgramu finds in any file of ours. The
// reader builds its search key from pieces so that the key itself appears only here.
[[gnu::used]] const char kFileVersion[] = "\x01ZEM_FILE_VERSION=" ZEM_VERSION_TEXT "\x01";

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

void setCommandLine(int argc, const char* const* argv) {
    args().clear();
    for (int i = 1; i < argc; ++i) args().emplace_back(argv[i]);
}

void setCommandLine(std::vector<std::string> a) { args() = std::move(a); }

const std::vector<std::string>& commandLine() { return args(); }

bool JestParametr(const std::string& name) {
    std::string key = "-" + upperAscii(name);
    for (const auto& a : args()) {
        std::string u = upperAscii(a);
        if (u == key || u.rfind(key + "=", 0) == 0) return true;
    }
    return false;
}

std::string WartoscParametru(const std::string& name) {
    std::string key = "-" + upperAscii(name) + "=";
    for (const auto& a : args())
        if (upperAscii(a).rfind(key, 0) == 0) return a.substr(a.find('=') + 1);
    return {};
}

bool PlikIstnieje(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
    // The attributes could not be read for another reason (no right to a directory on the
    // way, say): look for the exact name in its directory instead.
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (leaf == e->d_name) {
            found = e->d_type != DT_DIR;
            break;
        }
    }
    closedir(d);
    return found;
}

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

bool DopiszDoPliku(const std::string& path, const std::vector<std::string>& lines,
                   bool overwrite) {
    FILE* f = std::fopen(path.c_str(), overwrite ? "wb" : "ab");
    if (!f) return false;
    bool ok = true;
    for (const auto& line : lines) {
        std::string out = utf8ToCp1250(line);
        out += "\r\n";
        if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            ok = false;
            break;
        }
    }
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool DopiszLinie(const std::string& path, const std::string& line, bool overwrite) {
    return DopiszDoPliku(path, {line}, overwrite);
}

} // namespace zem
