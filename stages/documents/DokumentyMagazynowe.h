#pragma once

// What the three warehouse document stages share: the document types, the Nemro type of a
// document, their Optima statements and the paging of the lines.

#include <cstddef>
#include <string>

namespace zem {

// Optima reads its statements in pages of this many rows.
inline constexpr int kStronaDokMag = 10000;

// The Optima types of warehouse documents as an SQL list: "( 303, 304, 306, 307, 312 )".
std::string ListaTypowDokMag();

// The Nemro type of an Optima warehouse document of type typ and kind rodzaj; -1 for a type
// that is not a warehouse document.
int RodzajDokMag(int typ, int rodzaj);

// The headers statement: paged by row number (parameter RowNumber) when wersjaSerwera is 1,
// else in one piece; always from the import-since date (parameter LastImport). listaMagazynow
// is the run's warehouse list as TMagazyny::ListaId gives it.
std::string SqlNaglowkowDokMag(int wersjaSerwera, const std::string& listaMagazynow);

// Where the next page of a group of lines starts. A page reads the lines of the documents above
// IdDokumentu; when wDokumencie is set it first reads the rest of document IdDokumentu, the lines
// above IdPozycji.
struct KursorPozycji {
    int IdDokumentu = 0;
    int IdPozycji = 0;
    bool wDokumencie = false;
};

// The lines statement of one group (one Optima document type), with parameters IdDokumentu,
// LastImport and, inside a document, IdPozycji.
std::string SqlPozycjiDokMag(int typ, int maxIdDokMag, const std::string& listaMagazynow,
                             bool wDokumencie);

// The cursor after a page of wierszy lines whose first line belongs to document pierwszyDok and
// whose last line is line ostatniaPoz of document ostatniDok. Its IdDokumentu is also the
// limit of the page: lines of later documents are left to the next page, which reads them with
// the rest of their document. A full page of one document only is taken whole and the next page
// goes on inside that document, so that a document of any size moves the paging forward.
KursorPozycji NastepnyKursorPozycji(size_t wierszy, int pierwszyDok, int ostatniDok,
                                    int ostatniaPoz);

} // namespace zem
