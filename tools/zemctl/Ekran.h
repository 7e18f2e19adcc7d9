// The run on a terminal or in a pipe: log lines and rejects on standard output, errors on
// standard error, the stage being worked on, and a progress bar (plain lines when not a
// terminal).
#pragma once

#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

class Ekran : public ZdarzeniaRunu {
public:
    explicit Ekran(bool tty) : tty_(tty) {}
    void log(const std::string& tekst) override;
    void odrzut(const std::string& tekst) override;
    void blad(const std::string& tekst) override;
    void etap(int64_t kod) override;
    void postepStart(int64_t razem) override;
    void postepKrok(int64_t pozycja) override;
    void koniec(bool przerwany) override;
    // Clears the progress bar before zemctl writes a line of its own.
    void wyczysc();

private:
    bool tty_;
    bool widoczny_ = false;
    int64_t razem_ = 0, poz_ = -1;
    int64_t kod_ = 0;
};

} // namespace zemctl
