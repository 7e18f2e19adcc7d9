// The run journal: every run leaves one file of everything the controller received, whether or
// not the worker writes a detailed log of its own, so that a scheduled run can be read later.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

// $XDG_STATE_HOME/zemoptima, else /var/lib/zemoptima for root, else ~/.local/state/zemoptima.
std::string domyslnyKatalogDziennikow();
// Creates the directory and its missing parents, each with mode 0700; an existing one is left
// as it is. Throws std::runtime_error naming the directory.
void utworzKatalog(const std::string& katalog);

// The journal file of a run, created and never overwritten: "<config>-<YYYYMMDD-HHMMSS>.log",
// with "-2", "-3", ... when that name is taken. Returns its path and an open descriptor.
struct PlikDziennika {
    std::string sciezka;
    int fd = -1;
};
PlikDziennika utworzDziennik(const std::string& katalog, int konfiguracja,
                             std::chrono::system_clock::time_point start);

// What a journal's file name says: its configuration, the second it was started
// ("YYYYMMDD-HHMMSS") and its number within that second; nothing for a name that is not a
// journal's.
struct NazwaDziennika {
    int konfiguracja = 0;
    std::string stempel;
    long numer = 1;
};
std::optional<NazwaDziennika> nazwaDziennika(const std::string& nazwa);

// The setting LiczbaDziennikow: how many journals of a configuration are kept (100 unless set;
// 0 keeps them all).
int liczbaDziennikow();
// Removes the oldest journals of the configuration beyond the newest zostaw; files that are not
// named as journals are never touched.
void przytnijDzienniki(const std::string& katalog, int konfiguracja, int zostaw);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string czasLokalny(std::chrono::system_clock::time_point t);

class Dziennik : public ZdarzeniaRunu {
public:
    explicit Dziennik(PlikDziennika plik);
    ~Dziennik() override;
    Dziennik(const Dziennik&) = delete;
    Dziennik& operator=(const Dziennik&) = delete;

    const std::string& sciezka() const { return sciezka_; }
    void naglowek(const std::string& tekst);
    void log(const std::string& tekst) override;
    void odrzut(const std::string& tekst) override;
    void blad(const std::string& tekst) override;
    void etap(int64_t kod) override;
    void postepStart(int64_t razem) override;
    void postepKrok(int64_t pozycja) override;
    void innyImport() override;
    void koniec(bool przerwany) override;
    // zemctl's end of the run: the summary and the exit status.
    void zakonczenie(int status, const std::string& podsumowanie);

private:
    void wpis(const char* rodzaj, const std::string& tekst);
    // A pass that did not reach its total shows where it stopped.
    void domknijPostep();

    std::string sciezka_;
    int fd_;
    int64_t razem_ = 0, poz_ = -1;
};

} // namespace zemctl
