#include "TestHelpers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/base/Cp1250.h"
#include "platform/messages/Window.h"

namespace fs = std::filesystem;

namespace zemtest {

std::string czytaj(const fs::path& plik) {
    std::ifstream in(plik, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> linie(const std::string& tekst) {
    std::vector<std::string> out;
    std::istringstream in(tekst);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool czekajAz(const std::function<bool()>& warunek, std::chrono::milliseconds limit) {
    const auto koniec = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < koniec) {
        if (warunek()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return warunek();
}

bool wywolanieTrwa(const NemroSerwer& nemro, const std::string& procedura,
                   std::chrono::milliseconds dluzejNiz) {
    // The monitoring tables show every connection to SYSDBA, whom the fixture connects as.
    return nemro
               .wartosc(fmt::format(
                   "select count(*) from MON$CALL_STACK C join MON$STATEMENTS S on "
                   "S.MON$STATEMENT_ID = C.MON$STATEMENT_ID where S.MON$ATTACHMENT_ID <> "
                   "current_connection and C.MON$OBJECT_NAME = '{}' and "
                   "datediff(millisecond from C.MON$TIMESTAMP to current_timestamp) >= {}",
                   procedura, dluzejNiz.count()))
               .asInt() > 0;
}

std::optional<uint32_t> oknoWorkera(const std::string& id, Proces* worker,
                                    std::chrono::milliseconds limit) {
    const std::string tytul = fs::canonical(sciezkaWorkera()).string() + "#" + id;
    std::optional<uint32_t> okno;
    czekajAz(
        [&] {
            okno = zem::messages::findWindow(tytul);
            return okno || (worker && !worker->zyje());
        },
        limit);
    return okno;
}

WynikZemctl uruchomZemctl(const NemroSerwer& nemro, const std::string& logi, int tryb,
                          std::chrono::seconds limit) {
    for (const auto& e : fs::directory_iterator(logi)) fs::remove(e.path());
    Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode",
              std::to_string(tryb), "--worker", sciezkaWorkera()});
    WynikZemctl w{p.czekaj(limit), p.out(), p.err(), {}};
    for (const auto& e : fs::directory_iterator(logi)) {
        const std::string nazwa = e.path().filename().string();
        if (nazwa.rfind("optima_", 0) != 0 || zawiera(nazwa, "PRACUJE")) continue;
        w.log = zem::cp1250ToUtf8(czytaj(e.path()));
    }
    return w;
}

std::string maskujPrzebieg(std::string linia, const std::string& katalog) {
    static const std::regex dziennik("[^/]+\\.log$");
    static const std::regex czas(
        "( ms$|/s$|Czas pracy|[0-9]{8}-[0-9]{6}|[0-9]{2}[:.][0-9]{2}[:.][0-9]{2,4})");
    static const std::regex liczby("[0-9]+");
    if (!linia.empty() && linia.back() == '\r') linia.pop_back();
    if (!katalog.empty())
        for (size_t at; (at = linia.find(katalog)) != std::string::npos;)
            linia.replace(at, katalog.size(), "KATALOG");
    if (zawiera(linia, "journal: ")) linia = std::regex_replace(linia, dziennik, "#.log");
    return std::regex_search(linia, czas) ? std::regex_replace(linia, liczby, "#") : linia;
}

std::vector<std::string> linieBezRoznic(const std::string& tekst, const std::string& katalog) {
    std::vector<std::string> out;
    for (auto& l : linie(tekst))
        if (!liniaTempa(l)) out.push_back(maskujPrzebieg(std::move(l), katalog));
    return out;
}

bool liniaTempa(std::string_view linia) {
    if (!linia.empty() && linia.back() == '\r') linia.remove_suffix(1);
    return linia.ends_with("/s");
}

std::string pierwszaRoznica(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    const auto [ix, iy] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    if (ix == x.end() && iy == y.end()) return {};
    return fmt::format("line {}:\n{}\n{}", ix - x.begin(), ix == x.end() ? "(end)" : *ix,
                       iy == y.end() ? "(end)" : *iy);
}

void porownajPrzebiegi(const Przebieg& wzor, const Przebieg& przebieg) {
    EXPECT_EQ(pierwszaRoznica(wzor.nemro, przebieg.nemro), "") << "Nemro content";
    EXPECT_EQ(pierwszaRoznica(wzor.raporty, przebieg.raporty), "") << "reports";
    EXPECT_EQ(pierwszaRoznica(wzor.log, przebieg.log), "") << "detailed log";
}

} // namespace zemtest
