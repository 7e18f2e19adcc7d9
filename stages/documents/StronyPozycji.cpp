/*
 * Works out where the next page of lines starts: KursorPoStronie reads the ids on the open page's
 * first and last rows, and NastepnyKursorPozycji decides from them and the row count.
 */
#include "stages/documents/StronyPozycji.h"

#include "platform/odbc/Odbc.h"

namespace zem {

KursorPozycji NastepnyKursorPozycji(size_t wierszy, size_t naStrone, int pierwszyDok,
                                    int ostatniDok, int ostatniaPoz) {
    if (wierszy == 0) return {};
    if (wierszy != naStrone) return {ostatniDok, 0, false};
    if (pierwszyDok == ostatniDok) return {ostatniDok, ostatniaPoz, true};
    // The last document may be cut, so with documents 5 to 9 the limit is 8 and 9 is read again
    // from its start.
    return {ostatniDok - 1, 0, false};
}

KursorPozycji KursorPoStronie(odbc::Statement& q, size_t naStrone) {
    const size_t wierszy = q.recordCount();
    if (wierszy == 0) return {};
    const int pierwszyDok = q.field("TrE_TrNId").asInt();
    q.last();
    const int ostatniDok = q.field("TrE_TrNId").asInt();
    const int ostatniaPoz = q.field("TrE_TrEID").asInt();
    q.first();
    return NastepnyKursorPozycji(wierszy, naStrone, pierwszyDok, ostatniDok, ostatniaPoz);
}

} // namespace zem
