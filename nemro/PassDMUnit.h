#pragma once

#include <string>

#include "platform/firebird/Firebird.h"

namespace zem {

// Obtains the database administrator's password that the Nemro database stores for this copy
// of itself, through the low-privilege user "planer". One per process.
class TPassDM {
public:
    static TPassDM& instance();

    // Fills HasloSYSDBA (once per process); false with OpisBledu set on failure.
    bool PobierzHaslo(const std::string& host, const std::string& pathAndFile);
    // Forgets the password (tests start over with another database).
    void reset();

    std::string HasloSYSDBA;
    std::string OpisBledu;
    long KodBledu = 0; // the database's error code of that failure, 0 when it had none
    // Where HasloSYSDBA came from: the PARAMETRY row, or the setting DomyslneHasloSYSDBA
    // because that row was missing or blank.
    enum class Zrodlo { Brak, Parametry, Ustawienie };
    Zrodlo ZrodloHasla = Zrodlo::Brak;

    fb::Database IBDB;
    fb::Transaction IBT;
    fb::Statement IBQ;

private:
    TPassDM();
};

// The installation's settings with their shipped values.
std::string HasloPlanera();
std::string DomyslneHasloSYSDBA();

// For a login that the Nemro server refused (its error code), the line that tells the
// administrator what supplies the password: the setting HasloPlanera and its settings file for
// "planer"; the PARAMETRY row or the setting DomyslneHasloSYSDBA for SYSDBA, whichever gave
// it. Empty for any other failure. Names settings and rows, never a password.
std::string WskazowkaPlanera(long kodBledu);
std::string WskazowkaSYSDBA(long kodBledu);

} // namespace zem
