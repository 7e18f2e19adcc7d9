#pragma once

// What the three warehouse document stages share: the document types, the Nemro type of a
// document, their Optima statements and the paging of the lines.

#include <cstddef>
#include <string>

#include "stages/Numery.h"
#include "stages/documents/StronyPozycji.h"

namespace zem {

// The Optima types of warehouse documents as an SQL list: "( 303, 304, 306, 307, 312 )".
std::string ListaTypowDokMag();

// The Nemro type of an Optima warehouse document of type typ and kind rodzaj; -1 for a type
// that is not a warehouse document.
int RodzajDokMag(int typ, int rodzaj);

// The headers statement: paged by row number (parameter RowNumber) when wersjaSerwera is 1,
// else in one piece; always from the import-since date (parameter LastImport). listaMagazynow
// is the run's warehouse list as TMagazyny::ListaId gives it.
std::string SqlNaglowkowDokMag(int wersjaSerwera, const std::string& listaMagazynow);

// The lines statement of one group (one Optima document type), with parameters IdDokumentu,
// LastImport and, inside a document, IdPozycji.
std::string SqlPozycjiDokMag(int typ, int maxIdDokMag, const std::string& listaMagazynow,
                             bool wDokumencie);

// The cursor after a page of wierszy lines of a group: the paging of document lines with this
// group's page size.
KursorPozycji NastepnyKursorPozycji(size_t wierszy, int pierwszyDok, int ostatniDok,
                                    int ostatniaPoz);

} // namespace zem
