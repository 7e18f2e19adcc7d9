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

Settings::Settings() {
    reload();
}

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
    unreadable_.clear();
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
        if (!f) {
            // A file of another account (mode 0640, group zemoptima) is passed over like a
            // missing one; the administrator who meets the shipped values must hear why.
            int blad = errno;
            if (::access(c.c_str(), F_OK) == 0)
                unreadable_ += (unreadable_.empty() ? "" : ", ") + c + ": " + std::strerror(blad);
            continue;
        }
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

std::string Settings::origin(const std::string& name) const {
    std::string key = upperAscii(name);
    std::string zmienna = "ZEM_" + key;
    std::string plik =
        file_.empty()
            ? "no settings file was read ($ZEM_SETTINGS, zemoptima.conf next to "
              "the program, /etc/zemoptima/zemoptima.conf" +
                  (unreadable_.empty() ? std::string() : "; cannot be read: " + unreadable_) + ")"
            : "the settings file " + file_;
    if (std::getenv(zmienna.c_str()))
        return "the environment variable " + zmienna + ", which overrides the setting " + name +
               " (" + plik + ")";
    if (values_.count(key)) return "the setting " + name + " of " + plik;
    if (file_.empty()) return "the shipped value of the setting " + name + ": " + plik;
    return "the shipped value of the setting " + name + ", which " + plik + " does not set";
}

} // namespace zem
