// The pieces of the invoice stages that need no database: the filters of their statements, the
// address and amount texts, a line's prices by the kind of its document and a payment's sign
// and form.
#include <gtest/gtest.h>

#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "platform/base/DateTime.h"
#include "stages/documents/Faktury.h"

using zem::Value;

TEST(InvoiceFilters, TypesAndWarehouses) {
    EXPECT_EQ(zem::ListaTypowDokumentow(false, 0), "( 301, 302 )");
    EXPECT_EQ(zem::ListaTypowDokumentow(true, 0), "( 301, 302, 305 )");
    EXPECT_EQ(zem::ListaTypowDokumentow(true, 1 << 20), "( 301, 302, 305, 320 )");
    EXPECT_EQ(zem::ListaTypowDokumentow(false, ~(1 << 20)), "( 301, 302 )");
    EXPECT_EQ(zem::ListaTypowFaktur(), "(301, 302, 320 )");

    // No warehouse list: no filter at all; an empty one: a filter that matches no row (and is
    // still valid SQL); otherwise the identifiers in name order.
    EXPECT_FALSE(zem::FiltrMagazynow(nullptr).has_value());
    zem::TMagazyny magazyny;
    EXPECT_EQ(zem::FiltrMagazynow(&magazyny), "NULL");
    magazyny.Dodaj(7, "Zapas");
    magazyny.Dodaj(3, "Główny");
    EXPECT_EQ(zem::FiltrMagazynow(&magazyny), "3,7");
}

TEST(InvoiceTexts, AddressesNumbersAndRemarks) {
    struct Adres {
        const char *ulica, *dom, *lokal, *wynik;
    };
    for (const auto& a : {Adres{"Polna", "5", "2", "Polna 5/2"}, Adres{"Polna", "", "2", "Polna 2"},
                          Adres{"", "5", "2", " 5/2"}, Adres{" Polna ", " 5 ", "", "Polna 5"},
                          Adres{"", "", "", ""}, Adres{"Polna", "  ", " ", "Polna"}})
        EXPECT_EQ(zem::PolaczAdres(a.ulica, a.dom, a.lokal), a.wynik) << a.ulica << "|" << a.dom;

    struct Kwota {
        double v;
        const char* wynik;
    };
    for (const auto& k : {Kwota{12.5, "12,50 zł"}, Kwota{-12.5, "-12,50 zł"}, Kwota{0, "0,00 zł"},
                          Kwota{1234567.891, "1.234.567,89 zł"}, Kwota{999.999, "1.000,00 zł"}})
        EXPECT_EQ(zem::FormatKwoty(k.v), k.wynik) << k.v;
    EXPECT_EQ(zem::FormatLiczby(5, 5, 2), "5,00");
    EXPECT_EQ(zem::FormatLiczby(12.345678, 5, 2), "12,35");
    EXPECT_EQ(zem::FormatLiczby(1234.5, 5, 2), "1.234,50");

    struct Opis {
        double rabat;
        int rodzaj, bufor;
        const char *waluta, *wynik;
    };
    for (const auto& o : {
             Opis{5, 302009, 1, "PLN",
                  "BUFOR Rabat 5,00 % Faktura końcowa do ProForma Waluta: PLN"},
             Opis{5, 302000, 0, "PLN", "Rabat 5,00 % Waluta: PLN"},
             Opis{-3, 302000, 0, "EUR", "Waluta: EUR"}, // a surcharge writes no discount
             Opis{0, 302009, 0, "PLN", "Faktura końcowa do ProForma Waluta: PLN"},
             Opis{0, 302009, 1, "PLN", "BUFOR  Faktura końcowa do ProForma Waluta: PLN"},
             Opis{0, 302000, 1, "", "BUFOR Waluta:"},
         })
        EXPECT_EQ(zem::OpisRabatu(o.rabat, o.rodzaj, o.bufor, o.waluta), o.wynik) << o.wynik;
}

TEST(InvoiceLines, QuantityAndPricesByTheKindOfTheDocument) {
    struct Przypadek {
        int rodzaj;
        double ilosc, wartoscNetto, iloscJMKW, cenaNetto, cenaNettoPods;
        double oIlosc, oCena, oRabat;
    };
    const Przypadek przypadki[] = {
        {302200, 0, 50, 1, 0, 0, 1, 50, 0},   // an advance invoice without a quantity
        {302202, 4, 50, 1, 0, 0, 4, 12.5, 0}, // its final settlement
        {302002, 3, 0, 2, 9, 10, 3, -2, 0},   // a correction: the difference per unit
        {302007, 3, 0, 2, 12, 10, 3, 4, 0},
        {301002, 1, 0, 1, 8, 10, 1, -2, 0},
        {301006, 1, 0, 1, 8, 10, 1, -2, 0},
        {302011, 5, 50, 1, 9, 10, 0, 0, 0},     // nothing of it counts
        {302000, 10, 90, 10, 9, 10, 10, 10, 1}, // the price before the line's discount
        {301000, 2, 20, 2, 10, 10, 2, 10, 0},
    };
    for (const auto& p : przypadki) {
        auto c = zem::PoliczCenyPozycji(p.rodzaj, p.ilosc, p.wartoscNetto, p.iloscJMKW, p.cenaNetto,
                                        p.cenaNettoPods);
        EXPECT_DOUBLE_EQ(c.Ilosc, p.oIlosc) << p.rodzaj;
        EXPECT_DOUBLE_EQ(c.CenaNetto, p.oCena) << p.rodzaj;
        EXPECT_DOUBLE_EQ(c.RabatNetto, p.oRabat) << p.rodzaj;
    }
}

TEST(InvoicePayments, SignAndForm) {
    EXPECT_DOUBLE_EQ(zem::KwotaWplaty(Value(-1), 100, 301), 100);
    EXPECT_DOUBLE_EQ(zem::KwotaWplaty(Value(1), 100, 301), -100);
    EXPECT_DOUBLE_EQ(zem::KwotaWplaty(Value(), 100, 301), 100);
    EXPECT_DOUBLE_EQ(zem::KwotaWplaty(Value(1), 100, 302), 100);
    EXPECT_DOUBLE_EQ(zem::KwotaWplaty(Value(-1), 100, 305), -100);

    struct Forma {
        Value typ;
        int lewy, prawy, wynik;
    };
    for (const auto& f :
         {Forma{Value(), 1, 1, 7}, Forma{Value(), 1, 2, -1}, Forma{Value(1), 1, 2, 1},
          Forma{Value(2), 1, 2, 3}, Forma{Value(3), 1, 1, 6}, Forma{Value(4), 1, 1, -1}})
        EXPECT_EQ(zem::FormaWplaty(f.typ, f.lewy, f.prawy), f.wynik) << f.typ.asString();
}

// The import-since date as the document statements get it: SQL Server's datetime begins on
// 1753-01-01, so an earlier date (an analysis period of 9999 months) reaches it as that day,
// which no Optima date precedes; other engines get the date itself.
TEST(ImportSinceDate, SqlServerGetsNoDateBeforeItsDatetimeBegins) {
    using zem::encodeDateTime;
    const std::string_view sqlServer = zem::odbc::kSqlServer;
    const zem::DateTime poczatek = encodeDateTime({1753, 1, 1});
    struct Przypadek {
        zem::DateParts data;
        std::string_view dbms;
        zem::DateTime wynik;
    };
    const Przypadek przypadki[] = {
        {{1193, 7, 1}, sqlServer, poczatek},
        {{1752, 12, 31, 23, 59, 59, 999}, sqlServer, poczatek},
        {{1753, 1, 1}, sqlServer, poczatek},
        {{1753, 1, 1, 0, 0, 0, 3}, sqlServer, encodeDateTime({1753, 1, 1, 0, 0, 0, 3})},
        {{2026, 12, 18}, sqlServer, encodeDateTime({2026, 12, 18})},
        {{1193, 7, 1}, "PostgreSQL", encodeDateTime({1193, 7, 1})},
        {{1193, 7, 1}, "", encodeDateTime({1193, 7, 1})},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(zem::DataDlaSerwera(encodeDateTime(p.data), p.dbms), p.wynik)
            << p.data.year << "-" << p.data.month << "-" << p.data.day << " " << p.dbms;
}
