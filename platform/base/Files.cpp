/*
 * Tests for an existing file and writes lines of text to one, with each failure reported to the
 * caller as false rather than by an exception.
 */
#include "platform/base/Files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/base/Cp1250.h"
#include "platform/base/Text.h"

namespace zem {

bool PlikIstnieje(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // These errors already settle that the path names no reachable file, so the directory search
    // is left for the others.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
    // The attributes could not be read for another reason (no right to a directory on the
    // way, say): look for the exact name in its directory instead.
    auto slash = path.rfind('/');
    // A bare name is looked for in the current directory, and a path such as "/a" in "/", where
    // cutting at the slash would leave an empty name.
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

bool DopiszDoPliku(const std::string& path, const std::vector<std::string>& lines, bool overwrite) {
    FILE* f = std::fopen(path.c_str(), overwrite ? "wb" : "ab");
    if (!f) return false;
    bool ok = true;
    for (const auto& line : lines) {
        std::string out = utf8ToCp1250(crlfLineEnds(line));
        out += "\r\n";
        // Writing stops at the first failure; lines written before it may remain in the file.
        if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            ok = false;
            break;
        }
    }
    // Buffered data may reach the file only at the close, so a full disk can first show here.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool DopiszLinie(const std::string& path, const std::string& line, bool overwrite) {
    return DopiszDoPliku(path, {line}, overwrite);
}

} // namespace zem
