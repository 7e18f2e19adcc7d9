#pragma once

// What the invoice stages share: the document-type filters of their Optima statements, the
// warehouse filter, the address and amount texts, and the small conversions that decide a
// line's prices and a payment's sign and form.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace zem {

class TMagazyny;
class TThOptimaImp;
struct TStanFaktur;

// The Optima document types the invoice stages read, as an SQL list: "( 301, 302 )", with 305
// (receipts) when zParagonami and 320 when bit 20 of opcjeImportu is set.
std::string ListaTypowDokumentow(bool zParagonami, int opcjeImportu);
// The types that are invoices whatever became of them: "(301, 302, 320 )". A receipt passes
// the statements only while it was not turned into an invoice.
std::string ListaTypowFaktur();

// The warehouse identifiers of the run for an "IN (...)" filter. Without a warehouse list there
// is no filter: nullopt. An empty list selects no warehouse, so the filter must match nothing
// (and still be valid SQL): "NULL".
std::optional<std::string> FiltrMagazynow(const TMagazyny* magazyny);

// Street, house and flat as one address: "Polna 5/2", "Polna 2", " 5/2".
std::string PolaczAdres(std::string_view ulica, std::string_view nrDomu, std::string_view nrLokalu);

// A number with thousands separators and the given number of decimals, as the program prints
// it: 1.234,50. More significant digits than the precision give the exponent form.
std::string FormatLiczby(double v, int precyzja, int miejsc);
// An amount in the program's currency format: "1.234,50 zł", "-12,50 zł".
std::string FormatKwoty(double v);

// The remarks of an invoice header: discount, final-invoice note, buffer mark and currency.
std::string OpisRabatu(double rabat, int rodzaj, int bufor, std::string_view waluta);

// Quantity and net prices of an invoice line, decided by the kind of its document.
struct CenyPozycji {
    double Ilosc = 0;
    double CenaNetto = 0;
    double RabatNetto = 0;
};
CenyPozycji PoliczCenyPozycji(int rodzajDokumentu, double ilosc, double wartoscNetto,
                              double iloscJMKW, double cenaNetto, double cenaNettoPods);

// A settlement's amount with the sign of its direction (kierunek NULL: as read).
double KwotaWplaty(const Value& kierunek, double kwota, int typDokumentu);
// Nemro's payment form of a settlement: from the bank record's type, or, without a bank
// record, 7 (compensation) when both sides are documents of the same kind; -1 when unknown.
int FormaWplaty(const Value& typZapisu, int typLewy, int typPrawy);

// The Optima statements of the invoice stages, exactly as the stages send them. `typy` is a
// ListaTypowDokumentow, `magazyny` a FiltrMagazynow; `bufor`: documents still in the buffer too.
// The settlement total of every document.
std::string SqlSumWplat();
// A page of headers after :IdDokumentu, dated after :LastImport.
std::string SqlNaglowkow(const std::string& typy, bool bufor,
                         const std::optional<std::string>& magazyny);
// A page of lines (parameters IdDokumentu, LastImport and, inside a document, IdPozycji) of the
// documents up to maxIdFaktury (0: all).
std::string SqlPozycji(const std::string& typy, bool bufor,
                       const std::optional<std::string>& magazyny, int maxIdFaktury,
                       bool wDokumencie);
// The settlements made since :LastImport of the documents up to maxIdFaktury (0: all).
std::string SqlWplat(const std::string& typy, bool bufor,
                     const std::optional<std::string>& magazyny, int maxIdFaktury);
// The first and last document date, and the documents of one month.
std::string SqlZakresu(const std::string& typy, bool bufor);
std::string SqlMiesiaca(const std::string& typy, bool bufor, int rok, int miesiac);

// Reads the settlement totals of every Optima document into the invoice stages' SumyWplat.
void WczytajSumyWplat(TThOptimaImp& watek, TStanFaktur& stan);

} // namespace zem
