#include "tools/zemctl/Metryki.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/Settings.h"

namespace zemctl {

namespace {

// The number after slowo + ": " (or slowo + " łącznie: ") in tekst.
std::optional<int64_t> liczbaPo(const std::string& tekst, const std::string& slowo) {
    for (size_t at = tekst.find(slowo); at != std::string::npos; at = tekst.find(slowo, at + 1)) {
        size_t p = at + slowo.size();
        for (const char* dalej : {": ", " łącznie: "}) {
            std::string_view d(dalej);
            if (tekst.compare(p, d.size(), d) != 0) continue;
            size_t q = p + d.size(), r = q;
            while (r < tekst.size() && tekst[r] >= '0' && tekst[r] <= '9') ++r;
            if (r > q && r - q < 18) return std::stoll(tekst.substr(q, r - q));
        }
    }
    return std::nullopt;
}

void dodaj(std::optional<int64_t>& do_, std::optional<int64_t> ile) {
    if (ile) do_ = do_.value_or(0) + *ile;
}

// A label value as the text format writes it.
std::string etykieta(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

double sekundy(std::chrono::milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000.0;
}

double czasUnix(std::chrono::system_clock::time_point t) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch())
                   .count()) /
           1000.0;
}

// The sample of a metric with the labels it had in the previous file, or nothing.
struct Probka {
    std::map<std::string, std::string> etykiety;
    double wartosc = 0;
};
std::vector<Probka> probki(const std::string& tekst, const std::string& nazwa) {
    std::vector<Probka> out;
    std::istringstream in(tekst);
    for (std::string l; std::getline(in, l);) {
        if (l.compare(0, nazwa.size() + 1, nazwa + "{") != 0) continue;
        auto zamkniecie = l.rfind('}');
        if (zamkniecie == std::string::npos) continue;
        Probka p;
        std::string e = l.substr(nazwa.size() + 1, zamkniecie - nazwa.size() - 1);
        // Only the labels this file writes: plain names and values without quotes inside.
        for (size_t i = 0; i < e.size();) {
            auto rowne = e.find("=\"", i);
            auto koniec = rowne == std::string::npos ? rowne : e.find('"', rowne + 2);
            if (koniec == std::string::npos) break;
            p.etykiety[e.substr(i, rowne - i)] = e.substr(rowne + 2, koniec - rowne - 2);
            i = koniec + 1;
            if (i < e.size() && e[i] == ',') ++i;
        }
        try {
            p.wartosc = std::stod(l.substr(zamkniecie + 1));
        } catch (...) {
            continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace

LicznikiEtapow::LicznikiEtapow(int tryb) {
    if (tryb != 550) {
        etapy_.push_back({tryb, {}, {}, {}, 0});
        wEtapie_ = true;
    }
}

LicznikiEtapow::Etap* LicznikiEtapow::biezacy() {
    return wEtapie_ && biezacy_ < etapy_.size() ? &etapy_[biezacy_] : nullptr;
}

void LicznikiEtapow::etap(int64_t kod) {
    // Code 0 closes a full run; it is no stage of its own. A code posted again (502 comes for
    // the warehouses and again for the goods) goes on counting into its stage.
    wEtapie_ = kod != 0;
    if (!wEtapie_) return;
    auto it =
        std::find_if(etapy_.begin(), etapy_.end(), [&](const Etap& e) { return e.kod == kod; });
    if (it == etapy_.end()) it = etapy_.insert(etapy_.end(), {kod, {}, {}, {}, 0});
    biezacy_ = static_cast<size_t>(it - etapy_.begin());
}

void LicznikiEtapow::odrzut(const std::string&) {
    if (auto* e = biezacy()) ++e->odrzucone;
}

void LicznikiEtapow::log(const std::string& tekst) {
    Etap* e = biezacy();
    if (!e) return;
    size_t wciecie = tekst.find_first_not_of(' ');
    if (wciecie == std::string::npos) return;
    constexpr std::string_view kRekordow = "rekordów: ";
    if (tekst.compare(wciecie, kRekordow.size(), kRekordow) == 0) {
        dodaj(e->odczytane, liczbaPo(tekst, "rekordów"));
    } else if (wciecie <= 2 && tekst.compare(wciecie, 6, std::string_view("Nowych")) == 0) {
        dodaj(e->dodane, liczbaPo(tekst, "Nowych"));
        dodaj(e->zaktualizowane, liczbaPo(tekst, "zaktualizowanych"));
    }
}

std::string tekstMetryk(const DaneMetryk& d, const std::string& poprzedni) {
    const std::string k = fmt::format("config=\"{}\"", d.konfiguracja);
    std::string t;
    auto metryka = [&](const char* nazwa, const char* typ, const char* opis) {
        t += fmt::format("# HELP {} {}\n# TYPE {} {}\n", nazwa, opis, nazwa, typ);
    };
    auto wiersz = [&](const char* nazwa, const std::string& etykiety, double v) {
        t += fmt::format("{}{{{}}} {}\n", nazwa, etykiety, v);
    };

    double koniec = czasUnix(d.koniec);
    double sukces = 0;
    for (auto p : probki(poprzedni, "zemoptima_last_success_timestamp_seconds"))
        if (p.etykiety["config"] == std::to_string(d.konfiguracja)) sukces = p.wartosc;
    if (d.status == 0) sukces = koniec;
    std::map<int, double> przebiegi;
    for (auto p : probki(poprzedni, "zemoptima_runs_total"))
        if (p.etykiety["config"] == std::to_string(d.konfiguracja)) try {
                przebiegi[std::stoi(p.etykiety["status"])] = p.wartosc;
            } catch (...) {
            }
    przebiegi[d.status] += 1;

    metryka("zemoptima_last_run_timestamp_seconds", "gauge",
            "When the last run of the configuration ended (Unix time).");
    wiersz("zemoptima_last_run_timestamp_seconds", k, koniec);
    metryka("zemoptima_last_success_timestamp_seconds", "gauge",
            "When the last run of the configuration that ended normally ended (Unix time; 0: "
            "none yet).");
    wiersz("zemoptima_last_success_timestamp_seconds", k, sukces);
    metryka("zemoptima_last_run_exit_status", "gauge",
            "Exit status of the last run: 0 normal end, 1 interrupted or failed, 2 not started, "
            "3 another import held the configuration.");
    wiersz("zemoptima_last_run_exit_status", k, d.status);
    metryka("zemoptima_last_run_duration_seconds", "gauge", "How long the last run took.");
    wiersz("zemoptima_last_run_duration_seconds", k, sekundy(d.calosc));
    metryka("zemoptima_last_run_rejected_records", "gauge",
            "Rejected records reported by the last run (each distinct record once per stage).");
    wiersz("zemoptima_last_run_rejected_records", k, d.odrzuty);
    metryka("zemoptima_last_run_errors", "gauge", "Errors reported by the last run.");
    wiersz("zemoptima_last_run_errors", k, d.bledy);
    metryka("zemoptima_runs_total", "counter",
            "Runs of the configuration by exit status, since this file was first written.");
    for (const auto& [status, ile] : przebiegi)
        wiersz("zemoptima_runs_total", fmt::format("{},status=\"{}\"", k, status), ile);

    auto etapowe = [&](const char* nazwa, const char* opis, auto wartosc) {
        bool naglowek = false;
        for (const auto& e : d.etapy) {
            std::optional<double> v = wartosc(e);
            if (!v) continue;
            if (!naglowek) metryka(nazwa, "gauge", opis), naglowek = true;
            wiersz(nazwa,
                   fmt::format("{},stage=\"{}\",name=\"{}\"", k, e.liczniki.kod,
                               etykieta(nazwaEtapu(e.liczniki.kod))),
                   *v);
        }
    };
    auto opcjonalna = [](const std::optional<int64_t>& v) {
        return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    };
    etapowe("zemoptima_stage_duration_seconds", "How long each stage of the last run took.",
            [](const DaneMetryk::Etap& e) { return std::optional<double>(sekundy(e.czas)); });
    etapowe("zemoptima_stage_rows_read",
            "Rows fetched by the queries of each stage of the last run.",
            [&](const DaneMetryk::Etap& e) { return opcjonalna(e.liczniki.odczytane); });
    etapowe("zemoptima_stage_rows_added", "Rows each stage of the last run added to Nemro.",
            [&](const DaneMetryk::Etap& e) { return opcjonalna(e.liczniki.dodane); });
    etapowe("zemoptima_stage_rows_updated", "Rows each stage of the last run updated in Nemro.",
            [&](const DaneMetryk::Etap& e) { return opcjonalna(e.liczniki.zaktualizowane); });
    etapowe("zemoptima_stage_rows_rejected",
            "Rejected records of each stage of the last run (each distinct record once).",
            [](const DaneMetryk::Etap& e) {
                return std::optional<double>(static_cast<double>(e.liczniki.odrzucone));
            });
    return t;
}

std::string plikMetryk(const std::string& katalog, int konfiguracja) {
    return fmt::format("{}/zemoptima_config_{}.prom", katalog, konfiguracja);
}

void zapiszMetryki(const std::string& katalog, const DaneMetryk& d) {
    std::string plik = plikMetryk(katalog, d.konfiguracja);
    std::string poprzedni;
    if (std::FILE* f = std::fopen(plik.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) poprzedni.append(buf, n);
        std::fclose(f);
    }
    std::string tekst = tekstMetryk(d, poprzedni);
    // The collector reads only names ending in ".prom": the new file is invisible until renamed.
    std::string tmp =
        fmt::format("{}/.zemoptima_config_{}.prom.{}", katalog, d.konfiguracja, getpid());
    auto blad = [&](const std::string& co, int e) {
        ::unlink(tmp.c_str());
        return std::runtime_error("cannot " + co + " " + plik + ": " + std::strerror(e));
    };
    // Readable by the collector, which runs under an account of its own.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw blad("create", errno);
    for (size_t pos = 0; pos < tekst.size();) {
        ssize_t n = ::write(fd, tekst.data() + pos, tekst.size() - pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw blad("write", e);
        }
        pos += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) throw blad("write", errno);
    if (std::rename(tmp.c_str(), plik.c_str()) != 0) throw blad("replace", errno);
}

std::string katalogMetryk() {
    return zem::Settings::instance().get("KatalogMetryk", "");
}

} // namespace zemctl
