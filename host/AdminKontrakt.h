// The proof that check gives before a first run: that the customer's Nemro and Optima databases
// offer what the run of one configuration will ask of them. Nothing is imported or executed:
// Nemro is asked through its system tables and by preparing statements, Optima by preparing
// and describing every statement as the run would send it.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/OpcjeImportu.h"
#include "platform/base/Value.h"
#include "stages/Kontrakt.h"

namespace zem {

class TDMZem;
class TMagazyny;
namespace odbc {
class Database;
}

// One thing the databases lack: the object, what is wrong with it, and the stage that needs it.
struct TUstalenie {
    std::string Obiekt;
    std::string Problem;
    std::string Etap;
    bool operator==(const TUstalenie&) const = default;
};

// The findings, each once, in the order of the stages. `wersjaSerwera` is the Optima server's
// version as the run tells it apart (WersjaSerweraSQL).
std::vector<TUstalenie> SprawdzKontrakt(TDMZem& dm, odbc::Database& firma,
                                        odbc::Database& konfiguracja, const TOpcjeGImp& o,
                                        int wersjaSerwera, const TMagazyny& magazyny);

// Whether an Optima column that the server describes as giving values of kind `jest` serves a
// stage that reads it as `odczyt`, on the engine dbmsName names. A number passes for a date
// except on SQL Server, which counts it as days from 1900-01-01 where the program counts from
// 1899-12-30: every date would come out two days off.
bool KolumnaCzytelna(TOdczyt odczyt, Value::Kind jest, std::string_view dbmsName);

// One line of check's answer for zemctl --json: the record's type, then "name=value" fields,
// separated by tabs (a tab or line break inside a value becomes a blank).
void WypiszRekord(std::ostream& out, std::string_view typ,
                  std::initializer_list<std::pair<std::string_view, std::string>> pola);

// Proves the contract, prints its findings (one line each) with the time it took, and adds them
// to `rekordy`; the number of findings. `produkt` is the Optima server's version number.
int WypiszDowod(TDMZem& dm, odbc::Database& firma, odbc::Database& konfiguracja,
                const TOpcjeGImp& o, const std::string& produkt, const TMagazyny& magazyny,
                std::ostream& rekordy);

} // namespace zem
