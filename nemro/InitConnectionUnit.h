#pragma once

#include <string>

#include "platform/firebird/Firebird.h"

namespace zem {

// Announces an open connection to the database (SP_INITCONNECTION) with this program's
// version, the computer name and the application name. Returns the database's message when it
// answers -1 or 1, else an empty text; never raises.
std::string InicjujPolaczenie(fb::Database& connection, const std::string& applicationName);

} // namespace zem
