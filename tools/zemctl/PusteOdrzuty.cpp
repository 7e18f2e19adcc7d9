#include "tools/zemctl/PusteOdrzuty.h"

#include <regex>

#include <fmt/format.h>

namespace zemctl {

namespace {

// The stage message under which the goods pictures and descriptions run.
constexpr int64_t kEtapTowarow = 502;

} // namespace

bool pustyOdrzut(const std::string& tekst) {
    return tekst.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string znaczeniePustegoOdrzutu(int64_t kodEtapu) {
    if (kodEtapu == kEtapTowarow)
        return "the goods pictures and descriptions stage rejects so a goods item it cannot use "
               "and has no error message for: one without its Nemro id (not imported, or "
               "refused, by the goods stage), or, in a run of pictures only, one without a "
               "picture";
    return "the stage gave no reason";
}

void PusteOdrzuty::odrzut(const std::string& tekst) {
    if (pustyOdrzut(tekst)) ++odrzuty_[kod_];
}

void PusteOdrzuty::log(const std::string& tekst) {
    static const std::regex kBledne{R"(błędnych: (\d+))"};
    std::smatch m;
    if (odrzuty_.count(kod_) && std::regex_search(tekst, m, kBledne))
        bledne_[kod_] = std::stoll(m[1]);
}

std::vector<std::string> PusteOdrzuty::linie() const {
    std::vector<std::string> w;
    for (const auto& [kod, ile] : odrzuty_) {
        std::string s =
            fmt::format("{} rejected record{} without a text, from stage {} ({}): {}", ile,
                        ile == 1 ? "" : "s", kod, nazwaEtapu(kod), znaczeniePustegoOdrzutu(kod));
        auto b = bledne_.find(kod);
        if (b != bledne_.end())
            s += fmt::format("; the worker sends each text once, and the stage counted {} rows it "
                             "could not use (\"błędnych: {}\"), those with a reason among them",
                             b->second, b->second);
        w.push_back(s);
    }
    return w;
}

} // namespace zemctl
