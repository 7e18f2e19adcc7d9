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

    fb::Database IBDB;
    fb::Transaction IBT;
    fb::Statement IBQ;

private:
    TPassDM();
};

// The installation's settings with their shipped values.
std::string HasloPlanera();
std::string DomyslneHasloSYSDBA();

} // namespace zem
