#include "tools/zemctl/Podsumowanie.h"

#include <fmt/format.h>

namespace zemctl {

const char* opisStatusu(int status) {
    switch (status) {
    case 0:
        return "the run ended normally";
    case 1:
        return "the run was interrupted";
    case 2:
        return "the run did not start";
    case 3:
        return "another import held the configuration";
    default:
        return "?";
    }
}

std::string czasTrwania(std::chrono::milliseconds ms) {
    auto n = ms.count() < 0 ? 0 : ms.count();
    return fmt::format("{}:{:02}:{:02}.{:03}", n / 3600000, n / 60000 % 60, n / 1000 % 60,
                       n % 1000);
}

void Podsumowanie::etap(int64_t kod) {
    if (!koniec_) etapy_.emplace_back(kod, Zegar::now());
}

void Podsumowanie::koniec(bool) {
    if (!koniec_) koniec_ = Zegar::now();
}

std::vector<Podsumowanie::Etap> Podsumowanie::etapy() const {
    std::vector<Etap> out;
    auto koniec = koniec_.value_or(Zegar::now());
    for (size_t i = 0; i < etapy_.size(); ++i) {
        if (etapy_[i].first == 0) continue;
        auto do_ = i + 1 < etapy_.size() ? etapy_[i + 1].second : koniec;
        out.push_back({etapy_[i].first, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            do_ - etapy_[i].second)});
    }
    return out;
}

std::chrono::milliseconds Podsumowanie::calosc() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(koniec_.value_or(Zegar::now()) -
                                                                 start_);
}

std::string Podsumowanie::tekst(int status, const std::string& dziennik) const {
    std::string t = "Summary of the run\n";
    for (const auto& e : etapy())
        t +=
            fmt::format("  stage {:>3} {:<34} {}\n", e.kod, nazwaEtapu(e.kod), czasTrwania(e.czas));
    t += fmt::format("  {:<44} {}\n", "whole run", czasTrwania(calosc()));
    t += fmt::format("  rejected records: {}, errors: {}\n", odrzuty_, bledy_);
    t += fmt::format("  exit status: {} ({})\n", status, opisStatusu(status));
    t += "  journal: " + (dziennik.empty() ? std::string("none") : dziennik) + "\n";
    return t;
}

} // namespace zemctl
