#pragma once

#include <string>
#include <string_view>

#include "engine/OpcjeImportu.h"

namespace zem {

// The Optima statements of the master-data stages, exactly as the stages send them.

// The active warehouses in identifier order.
std::string SqlMagazynow();
// The stock valid today in the listed warehouses (comma-joined Optima ids, not empty).
std::string SqlStanow(const std::string& listaMagazynow);
// The contractors: a page after :ID in identifier order, or the one contractor :ID.
std::string SqlKontrahentow(bool pelnyPrzebieg);
// The contact persons of the contractors added or changed since :LastImport.
std::string SqlKontaktow();

// The pieces of the goods statement.
std::string KolumnaCeny(std::string_view alias, std::string_view kolumna, int numer);
std::string ZlaczenieCeny(std::string_view alias, int numer);
// The current stock of the goods summed over the warehouses listed (comma-joined Optima ids);
// a constant 0 when the list is empty, where an empty IN list would not be valid SQL.
std::string PodzapytanieIlosci(int opcjeImportu, const std::string& listaMagazynow);
// The goods statement: pages after :AID_ARTYKULU, or the one goods item :AID_ARTYKULU.
std::string TekstZapytaniaTowarow(const TOpcjeGImp& o, const std::string& listaMagazynow,
                                  bool jedenTowar);

} // namespace zem
