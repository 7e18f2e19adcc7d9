#pragma once

#include <string>

namespace zem {

// The Optima statements of the master-data stages, exactly as the stages send them. The goods
// statement is TekstZapytaniaTowarow, beside the goods stage's other pieces.

// The active warehouses in identifier order.
std::string SqlMagazynow();
// The stock valid today in the listed warehouses (comma-joined Optima ids, not empty).
std::string SqlStanow(const std::string& listaMagazynow);
// The contractors: a page after :ID in identifier order, or the one contractor :ID.
std::string SqlKontrahentow(bool pelnyPrzebieg);
// The contact persons of the contractors added or changed since :LastImport.
std::string SqlKontaktow();

} // namespace zem
