#include "tools/zemctl/Cli.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "platform/base/Settings.h"

namespace zemctl {

namespace fs = std::filesystem;

void zlyArgument(const std::string& tekst) {
    std::cerr << "zemctl: " << tekst << "\nTry 'zemctl --help'." << std::endl;
    std::exit(2);
}

int liczba(const std::string& nazwa, const std::string& tekst) {
    try {
        size_t pos = 0;
        long v = std::stol(tekst, &pos);
        if (pos != tekst.size() || v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("");
        return static_cast<int>(v);
    } catch (...) {
        zlyArgument(nazwa + " takes a whole number, not '" + tekst + "'");
    }
}

bool Argumenty::nastepny() {
    if (++i_ >= argc_) return false;
    opcja_ = argv_[i_];
    return true;
}

std::string Argumenty::wartosc() {
    if (i_ + 1 >= argc_) zlyArgument(opcja_ + " needs a value");
    return argv_[++i_];
}

bool opcjaBazy(Argumenty& a, OpcjeBazy& o, bool zKonfiguracja) {
    const std::string& op = a.opcja();
    if (op == "--nemro")
        o.nemro = a.wartosc();
    else if (op == "--config" && zKonfiguracja)
        o.config = liczba(op, a.wartosc());
    else if (op == "--worker")
        o.worker = a.wartosc();
    else
        return false;
    return true;
}

void wymagajOpcjiBazy(const OpcjeBazy& o, bool zKonfiguracja) {
    if (o.nemro.empty()) zlyArgument("--nemro is required");
    if (zKonfiguracja && !o.config) zlyArgument("--config is required");
}

NazwaBazy podzielNazwe(const std::string& db) {
    NazwaBazy n;
    std::string rest = db;
    auto colon = db.find(':');
    // A single letter before the colon is a drive, not a host; on Linux there are none, but a
    // path never contains a colon in its first component by accident either.
    if (colon != std::string::npos && colon > 0 && db.find('/') != 0) {
        n.host = db.substr(0, colon + 1);
        rest = db.substr(colon + 1);
    } else if (!db.empty() && db[0] != '/') {
        std::error_code ec;
        rest = fs::absolute(db, ec).string();
    }
    auto slash = rest.rfind('/');
    n.path = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
    n.file = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return n;
}

std::string sciezkaWorkera(const std::string& podana) {
    return podana.empty() ? zem::programDirectory() + "zemoptima" : podana;
}

std::string dlaPowloki(const std::string& slowo) {
    bool zwykle = !slowo.empty();
    for (unsigned char c : slowo)
        if (!std::isalnum(c) &&
            std::string_view("/:._-+=,@%").find(static_cast<char>(c)) == std::string_view::npos)
            zwykle = false;
    if (zwykle) return slowo;
    std::string wynik = "'";
    for (char c : slowo) wynik += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return wynik + "'";
}

} // namespace zemctl
