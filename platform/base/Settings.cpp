#include "platform/base/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/base/Text.h"

namespace zem {

std::string programPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string programDirectory() {
    std::string p = programPath();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

Settings& Settings::instance() {
    static Settings s;
    return s;
}

Settings::Settings() { reload(); }

std::map<std::string, std::string> Settings::parse(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        out[upperAscii(trim(t.substr(0, eq)))] = trim(t.substr(eq + 1));
    }
    return out;
}

void Settings::reload() {
    file_.clear();
    blad_.clear();
    values_.clear();
    std::string candidates[3];
    if (const char* env = std::getenv("ZEM_SETTINGS"); env && *env) {
        std::ifstream f(env);
        if (!f) {
            blad_ = std::string("the settings file ") + env +
                    " named by ZEM_SETTINGS cannot be read: " + std::strerror(errno);
            return;
        }
        candidates[0] = env;
    }
    candidates[1] = programDirectory() + "zemoptima.conf";
    candidates[2] = "/etc/zemoptima/zemoptima.conf";
    for (const auto& c : candidates) {
        if (c.empty()) continue;
        std::ifstream f(c);
        if (!f) continue;
        std::stringstream ss;
        ss << f.rdbuf();
        values_ = parse(ss.str());
        file_ = c;
        break;
    }
}

std::string Settings::get(const std::string& name, const std::string& shippedValue) const {
    std::string key = upperAscii(name);
    if (const char* env = std::getenv(("ZEM_" + key).c_str())) return env;
    auto it = values_.find(key);
    return it == values_.end() ? shippedValue : it->second;
}

} // namespace zem
