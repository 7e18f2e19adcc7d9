#include "tools/zemctl/Dziennik.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/base/Settings.h"

namespace zemctl {

namespace fs = std::filesystem;

std::string domyslnyKatalogDziennikow() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative XDG directory is to be ignored.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zemoptima";
    if (geteuid() == 0) return "/var/lib/zemoptima";
    const char* home = std::getenv("HOME");
    std::string dom = home && home[0] == '/' ? home : "";
    if (dom.empty())
        if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) dom = pw->pw_dir;
    if (dom.empty()) throw std::runtime_error("no home directory for the journals");
    return dom + "/.local/state/zemoptima";
}

void utworzKatalog(const std::string& katalog) {
    if (katalog.empty()) throw std::runtime_error("the journal directory is empty");
    fs::path p = fs::absolute(katalog);
    fs::path biezacy;
    for (const auto& czesc : p) {
        biezacy /= czesc;
        if (mkdir(biezacy.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + biezacy.string() + ": " +
                                     std::strerror(errno));
    }
    if (!fs::is_directory(p)) throw std::runtime_error(p.string() + " is not a directory");
}

PlikDziennika utworzDziennik(const std::string& katalog, int konfiguracja,
                             std::chrono::system_clock::time_point start) {
    std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stempel[32];
    std::strftime(stempel, sizeof stempel, "%Y%m%d-%H%M%S", &tm);
    std::string baza = katalog + "/" + std::to_string(konfiguracja) + "-" + stempel;
    for (int n = 1; n < 10000; ++n) {
        std::string sciezka = baza + (n == 1 ? "" : "-" + std::to_string(n)) + ".log";
        int fd = open(sciezka.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return {sciezka, fd};
        if (errno != EEXIST)
            throw std::runtime_error("cannot create " + sciezka + ": " + std::strerror(errno));
    }
    throw std::runtime_error("no free journal name for " + baza);
}

int liczbaDziennikow() {
    std::string v = zem::Settings::instance().get("LiczbaDziennikow", "100");
    try {
        size_t pos = 0;
        int n = std::stoi(v, &pos);
        if (pos == v.size() && n >= 0) return n;
    } catch (...) {
    }
    return 100;
}

namespace {

bool cyfry(const std::string& s, size_t od, size_t ile) {
    if (od + ile > s.size()) return false;
    for (size_t i = od; i < od + ile; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

} // namespace

std::optional<NazwaDziennika> nazwaDziennika(const std::string& nazwa) {
    auto myslnik = nazwa.find('-');
    if (myslnik == std::string::npos || myslnik == 0 || myslnik > 10 || !cyfry(nazwa, 0, myslnik) ||
        nazwa.size() < 4 || nazwa.compare(nazwa.size() - 4, 4, ".log") != 0)
        return std::nullopt;
    std::string reszta = nazwa.substr(myslnik + 1, nazwa.size() - 4 - myslnik - 1);
    if (reszta.size() < 15 || !cyfry(reszta, 0, 8) || reszta[8] != '-' || !cyfry(reszta, 9, 6))
        return std::nullopt;
    long numer = 1;
    if (reszta.size() > 15) {
        if (reszta[15] != '-' || !cyfry(reszta, 16, reszta.size() - 16) || reszta.size() > 22)
            return std::nullopt;
        numer = std::stol(reszta.substr(16));
    }
    long konfiguracja = std::stol(nazwa.substr(0, myslnik));
    if (konfiguracja > INT32_MAX) return std::nullopt;
    return NazwaDziennika{static_cast<int>(konfiguracja), reszta.substr(0, 15), numer};
}

void przytnijDzienniki(const std::string& katalog, int konfiguracja, int zostaw) {
    if (zostaw <= 0) return;
    std::vector<std::tuple<std::string, long, fs::path>> pliki;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(katalog, ec)) {
        if (!e.is_regular_file(ec)) continue;
        auto n = nazwaDziennika(e.path().filename().string());
        if (n && n->konfiguracja == konfiguracja)
            pliki.emplace_back(n->stempel, n->numer, e.path());
    }
    if (pliki.size() <= static_cast<size_t>(zostaw)) return;
    std::sort(pliki.begin(), pliki.end());
    for (size_t i = 0; i + static_cast<size_t>(zostaw) < pliki.size(); ++i)
        fs::remove(std::get<2>(pliki[i]), ec);
}

std::string czasLokalny(std::chrono::system_clock::time_point t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{}.{:03}", buf, ms);
}

Dziennik::Dziennik(PlikDziennika plik) : sciezka_(std::move(plik.sciezka)), fd_(plik.fd) {}

Dziennik::~Dziennik() {
    if (fd_ >= 0) close(fd_);
}

void Dziennik::wpis(const char* rodzaj, const std::string& tekst) {
    std::string czas = czasLokalny(std::chrono::system_clock::now());
    std::string linia = fmt::format("{} {:<12} ", czas, rodzaj);
    // A text of several lines keeps them, each further one indented under the first.
    std::string wciecie(czas.size() + 14, ' ');
    for (size_t i = 0; i < tekst.size(); ++i) {
        char c = tekst[i];
        if (c == '\r' && i + 1 < tekst.size() && tekst[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r')
            linia += "\n" + wciecie;
        else
            linia += c;
    }
    linia += '\n';
    // Written line by line, so that a controller that dies leaves the journal up to its end.
    for (size_t pos = 0; pos < linia.size();) {
        ssize_t n = write(fd_, linia.data() + pos, linia.size() - pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pos += static_cast<size_t>(n);
    }
}

void Dziennik::naglowek(const std::string& tekst) {
    wpis("start", tekst);
}
void Dziennik::log(const std::string& tekst) {
    wpis("log", tekst);
}
void Dziennik::odrzut(const std::string& tekst) {
    wpis("reject", tekst);
}
void Dziennik::blad(const std::string& tekst) {
    wpis("error", tekst);
}

void Dziennik::etap(int64_t kod) {
    domknijPostep();
    wpis("stage", fmt::format("{} {}", kod, nazwaEtapu(kod)));
}

void Dziennik::postepStart(int64_t razem) {
    domknijPostep();
    razem_ = razem;
    poz_ = -1;
}

void Dziennik::postepKrok(int64_t pozycja) {
    poz_ = pozycja;
    if (razem_ > 0 && pozycja == razem_) {
        wpis("progress", fmt::format("{}/{}", pozycja, razem_));
        razem_ = 0;
    }
}

void Dziennik::domknijPostep() {
    if (razem_ > 0 && poz_ >= 0 && poz_ < razem_)
        wpis("progress", fmt::format("{}/{} (stopped)", poz_, razem_));
    razem_ = 0;
    poz_ = -1;
}

void Dziennik::innyImport() {
    wpis("other-import", "another import holds this configuration");
}

void Dziennik::koniec(bool przerwany) {
    domknijPostep();
    wpis("run-end", przerwany ? "1 the run was interrupted" : "0 the run ended normally");
}

void Dziennik::zakonczenie(int status, const std::string& podsumowanie) {
    domknijPostep();
    std::string t = podsumowanie;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    wpis("summary", t);
    wpis("exit", std::to_string(status));
}

} // namespace zemctl
