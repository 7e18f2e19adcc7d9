#pragma once

// The paging of a document's lines, shared by the invoice lines and the warehouse document
// lines: a page never splits a document unless that document alone fills it.

#include <cstddef>

namespace zem {

namespace odbc {
class Statement;
} // namespace odbc

// Where the next page of lines starts. A page reads the lines of the documents above
// IdDokumentu; when wDokumencie is set it first reads the rest of document IdDokumentu, the lines
// above IdPozycji.
struct KursorPozycji {
    int IdDokumentu = 0;
    int IdPozycji = 0;
    bool wDokumencie = false;
};

// The cursor after a page of wierszy lines (of at most naStrone) whose first line belongs to
// document pierwszyDok and whose last line is line ostatniaPoz of document ostatniDok. Its
// IdDokumentu is also the limit of the page: lines of later documents are left to the next page,
// which reads them with the rest of their document. A full page of one document only is taken
// whole and the next page goes on inside that document, so that a document of any size moves the
// paging forward.
KursorPozycji NastepnyKursorPozycji(size_t wierszy, size_t naStrone, int pierwszyDok,
                                    int ostatniDok, int ostatniaPoz);

// The cursor after the open page q of lines (columns TrE_TrNId and TrE_TrEID); q is left on its
// first row.
KursorPozycji KursorPoStronie(odbc::Statement& q, size_t naStrone);

} // namespace zem
