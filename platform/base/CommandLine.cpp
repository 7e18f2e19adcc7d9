/*
 * Keeps the arguments in one process-wide list, which either setter replaces whole and the switch
 * readers search from the front.
 */
#include "platform/base/CommandLine.h"

#include "platform/base/Text.h"

namespace zem {

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}

} // namespace

void setCommandLine(int argc, const char* const* argv) {
    args().clear();
    for (int i = 1; i < argc; ++i) args().emplace_back(argv[i]);
}

void setCommandLine(std::vector<std::string> a) {
    args() = std::move(a);
}

const std::vector<std::string>& commandLine() {
    return args();
}

bool JestParametr(const std::string& name) {
    std::string key = "-" + upperAscii(name);
    for (const auto& a : args()) {
        std::string u = upperAscii(a);
        // For the name "log", "-LOG" and "-log=x" match but "-logs" does not.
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

} // namespace zem
