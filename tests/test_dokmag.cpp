// The pieces of the warehouse document stages that need no database: the Nemro type of a
// document, the type list and the paging of the lines.
#include <gtest/gtest.h>

#include <string>

#include "stages/documents/DokumentyMagazynowe.h"

using zem::KursorPozycji;

TEST(DokumentyMagazynowe, NemroTypeOfEachOptimaKind) {
    struct Przypadek {
        int typ, rodzaj, wynik;
    };
    const Przypadek przypadki[] = {
        {303, 303000, 3},
        {303, 303010, 3},
        {303, 303001, 4},
        {303, 303004, 4},
        {304, 304000, 0},
        {304, 304010, 0},
        {304, 304001, 1},
        {304, 304004, 1},
        {306, 306000, 0},
        {306, 306004, 0},
        {306, 306006, 0},
        {306, 306008, 0},
        {306, 306010, 0},
        {306, 306001, 1},
        {306, 306005, 1},
        {307, 307000, 3},
        {307, 307004, 3},
        {307, 307010, 3},
        {307, 307001, 4},
        {307, 307006, 4},
        {312, 312000, 2},
        {312, 312007, 2},
        {302, 302000, -1},
        {305, 305000, -1},
        // The kind is read relative to the type: a kind of another type's range is not 0.
        {304, 303000, 1},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(zem::RodzajDokMag(p.typ, p.rodzaj), p.wynik) << p.typ << "/" << p.rodzaj;
}

TEST(DokumentyMagazynowe, TypeList) {
    EXPECT_EQ(zem::ListaTypowDokMag(), "( 303, 304, 306, 307, 312 )");
}

TEST(DokumentyMagazynowe, CursorAfterAPageOfLines) {
    const size_t pelna = zem::kWierszyNaStrone;
    struct Przypadek {
        const char* opis;
        size_t wierszy;
        int pierwszyDok, ostatniDok, ostatniaPoz;
        KursorPozycji wynik;
    };
    const Przypadek przypadki[] = {
        {"empty page", 0, 0, 0, 0, {0, 0, false}},
        {"short page: everything processed", 37, 5, 9, 120, {9, 0, false}},
        {"full page: its last document waits", pelna, 5, 9, 120, {8, 0, false}},
        {"full page of one document: taken whole, the next page goes on inside it",
         pelna,
         9,
         9,
         120,
         {9, 120, true}},
        {"one below a full page is a short page", pelna - 1, 5, 9, 120, {9, 0, false}},
    };
    for (const auto& p : przypadki) {
        auto k = zem::NastepnyKursorPozycji(p.wierszy, p.pierwszyDok, p.ostatniDok, p.ostatniaPoz);
        EXPECT_EQ(k.IdDokumentu, p.wynik.IdDokumentu) << p.opis;
        EXPECT_EQ(k.wDokumencie, p.wynik.wDokumencie) << p.opis;
        if (p.wynik.wDokumencie) {
            EXPECT_EQ(k.IdPozycji, p.wynik.IdPozycji) << p.opis;
        }
    }
}
