// What the zemctl commands share: reading the command line, the Nemro database name as the
// worker's switches, and where the worker program is.
#pragma once

#include <optional>
#include <string>

namespace zemctl {

// Prints the complaint and the hint to stderr and exits with 2.
[[noreturn]] void zlyArgument(const std::string& tekst);
// A whole number in the 32-bit range, or zlyArgument.
int liczba(const std::string& nazwa, const std::string& tekst);

// Walks the arguments after the command; the callback takes each option, asking for its value
// through wartosc(), and returns false for an option it does not know.
class Argumenty {
public:
    Argumenty(int argc, char** argv, int od) : argc_(argc), argv_(argv), i_(od - 1) {}
    bool nastepny();
    const std::string& opcja() const { return opcja_; }
    std::string wartosc();

private:
    int argc_;
    char** argv_;
    int i_;
    std::string opcja_;
};

// What every command works on: the Nemro database, the configuration (for the commands that
// take one) and the worker program (empty: the one next to zemctl).
struct OpcjeBazy {
    std::string nemro;
    std::optional<int> config;
    std::string worker;
};
// Takes the option the walk stands on when it is one of these (--config only zKonfiguracja);
// false for any other, which the command then reads itself.
bool opcjaBazy(Argumenty& a, OpcjeBazy& o, bool zKonfiguracja);
// After the walk: --nemro, and --config zKonfiguracja, must have been given.
void wymagajOpcjiBazy(const OpcjeBazy& o, bool zKonfiguracja);

// host:path or a file path, as the worker's three name switches.
struct NazwaBazy {
    std::string host, path, file;
};
NazwaBazy podzielNazwe(const std::string& db);

// The worker program: the one given, else the zemoptima next to zemctl.
std::string sciezkaWorkera(const std::string& podana);

// A word as a POSIX shell reads it back unchanged, for commands that zemctl suggests.
std::string dlaPowloki(const std::string& slowo);

} // namespace zemctl
