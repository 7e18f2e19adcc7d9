// The run's events as JSON Lines on standard output, for programs that follow a run: one object
// per line, each with its "type" and "time" and the event's own fields.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tools/zemctl/Podsumowanie.h"
#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

// A JSON string literal of a UTF-8 text, quotes included; bytes that are not UTF-8 become
// U+FFFD, so that every line stays valid JSON whatever a database sent.
std::string jsonTekst(std::string_view tekst);

class JsonLines : public ZdarzeniaRunu {
public:
    explicit JsonLines(std::FILE* wyjscie = stdout) : out_(wyjscie) {}
    void start(int konfiguracja, const std::string& nemro, const std::string& dziennik);
    void log(const std::string& tekst) override;
    void odrzut(const std::string& tekst) override;
    void blad(const std::string& tekst) override;
    void etap(int64_t kod) override;
    void postepStart(int64_t razem) override;
    void postepKrok(int64_t pozycja) override;
    void innyImport() override;
    void koniec(bool przerwany) override;
    // The last line: the exit status and the summary's figures.
    void zakonczenie(int status, const Podsumowanie& p, const std::string& dziennik);

private:
    void wiersz(const char* typ, const std::string& pola);
    std::FILE* out_;
    int64_t razem_ = 0;
};

} // namespace zemctl
