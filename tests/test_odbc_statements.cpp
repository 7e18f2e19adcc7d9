// Optima's statements, as the stages send them, against the reference Optima database: the
// schema must hold every table and column they read, and the T-SQL they are written in must
// run there unchanged but for the TOP and nolock rewrite.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "engine/THOptimaImpU.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/DateTime.h"
#include "stages/documents/DokumentyMagazynowe.h"
#include "stages/documents/Faktury.h"
#include "stages/master/Zapytania.h"

using zem::encodeDateTime;
using zem::Value;
using zem::odbc::Database;
using zem::odbc::Statement;
using zemtest::OptimaBuilder;

namespace {

// Joins the lines with CR LF between them and none at the end: {"a", "b"} gives "a\r\nb". The
// separator depends on out being non-empty, so empty strings at the start of the list add no line
// of their own.
std::string lines(std::initializer_list<std::string> l) {
    std::string out;
    for (const auto& s : l) {
        if (!out.empty()) out += "\r\n";
        out += s;
    }
    return out;
}

// The goods statement: price numbers below 1 are not read; -1 as the goods id asks for a page.
std::string goodsSql(const int (&ceny)[6], bool bezRezerwacji, const std::string& listaId,
                     bool pojedynczy) {
    zem::TOpcjeGImp o;
    // The six numbers stand in the order purchase, A, B, C, D, retail. {-1, -1, -1, -1, -1, 3}
    // therefore reads only the retail price, from price number 3.
    o.CenaZakup = ceny[0];
    o.CenaA = ceny[1];
    o.CenaB = ceny[2];
    o.CenaC = ceny[3];
    o.CenaD = ceny[4];
    o.CenaDetal = ceny[5];
    // Bit 23 makes the statement subtract reservations from the stock. With it a stock of 10 with
    // 3 reserved counts as 7, without it as 10.
    o.OpcjeImportu = bezRezerwacji ? 1 << 23 : 0;
    return zem::TekstZapytaniaTowarow(o, listaId, pojedynczy);
}

std::string contractorsSql(bool pojedynczy) {
    // The flag is turned round here: SqlKontrahentow takes true for a page and false for a single
    // contractor. Passed on as it is, it would swap the two statements.
    return zem::SqlKontrahentow(!pojedynczy);
}

std::string contactsSql() {
    return zem::SqlKontaktow();
}

// Receipts and bit 20 (type 320) on: every document type the invoice stages can read.
const std::string kTypyDokumentow = zem::ListaTypowDokumentow(true, 1 << 20);
// The list is set straight after "in" in a statement below, so its text has to bring its own
// parentheses.
const std::string kTypyDokMag = zem::ListaTypowDokMag();

std::string paymentSumsSql() {
    return zem::SqlSumWplat();
}

std::string invoiceHeadersSql(const std::string& listaId, bool bufor) {
    return zem::SqlNaglowkow(kTypyDokumentow, bufor, listaId);
}

std::string invoiceLinesSql(const std::string& listaId, int maxIdFaktury) {
    // The highest invoice id becomes part of the text, while LastImport and IdDokumentu stay
    // parameters that the caller has to set before opening.
    return zem::SqlPozycji(kTypyDokumentow, false, listaId, maxIdFaktury, false);
}

std::string paymentsSql(const std::string& listaId, int maxIdFaktury) {
    return zem::SqlWplat(kTypyDokumentow, false, listaId, maxIdFaktury);
}

std::string invoiceRangeSql() {
    return zem::SqlZakresu(kTypyDokumentow, false);
}

std::string invoiceMonthSql(int year, int month) {
    return zem::SqlMiesiaca(kTypyDokumentow, false, year, month);
}

std::string warehouseHeadersSql(const std::string& listaId, bool stronicowane) {
    // Only the paged form has a RowNumber parameter. The other one, for old servers, is opened
    // with LastImport alone.
    return zem::SqlNaglowkowDokMag(stronicowane ? 1 : 0, listaId);
}

std::string warehouseLinesSql(const std::string& listaId, int maxIdDokMag, int typ) {
    // The builder takes its arguments in another order than this helper: type, highest id,
    // warehouses. The first two are both int, so the compiler would not notice them swapped.
    return zem::SqlPozycjiDokMag(typ, maxIdDokMag, listaId, false);
}

// One statement of the import with all it takes to run it: the values bound before it is opened,
// the columns looked up by name afterwards, and the exact number of rows due.
struct Case {
    std::string name;
    std::string sql;
    std::vector<std::pair<std::string, Value>> params;
    std::vector<std::string> fields; // what the stage reads by name
    size_t rows;                     // rows expected from the seeded database
};

// Gives each test a connected and emptied reference database. The row counts and the "first row"
// checks of the tests rest on that: a row left over from an earlier test would change them.
// Emptying comes before the test and not after it, so a run that broke off does no harm to the
// next.
class OptimaStatements : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        zemtest::connectOptima(db);
        zemtest::emptyOptima(db);
    }
    // Has to stay above b: members are initialised in the order of their declaration, and the
    // builder is given this connection.
    Database db{"dbOptima"};
    OptimaBuilder b{db};
};

} // namespace

// One of everything, linked as Optima links it, and every statement of the import on it.
TEST_F(OptimaStatements, EveryStatementRunsOnTheReferenceDatabase) {
    // Rows are put in from the referenced to the referring one, because each insert returns the
    // identifier that the later ones store. A warehouse, goods and a contractor come before the
    // documents, and a document before its lines and payment.
    int mag = b.magazyn({{"Mag_Symbol", "MAG"}});
    // The goods below are tied to this group by the number 7 in Twr_TwGGIDNumer and not by an
    // identifier returned from the builder.
    b.grupa({{"TwG_GIDNumer", 7}, {"TwG_Kod", "NAPOJE"}});
    int twr = b.towar({{"Twr_TwGGIDNumer", 7}});
    b.cena(twr, 1, 10.0);
    b.cena(twr, 2, 12.3, {{"TwC_Typ", 2}});
    b.ilosc(twr, mag, 5.0, {{"TwI_Rezerwacje", 1.0}});
    b.zdjecie(twr, "\x89PNG....");
    int fpl = b.formaPlatnosci({{"FPl_Typ", 2}});
    int ope = b.operatorOptimy();
    // The contractor points to this worker with Knt_OpiekunTyp 3 and Knt_OpiekunId, which gives
    // the join behind PRA_Kod a row to find.
    int prac = b.insert("CDN.PracKod", "PRA_PraId", {{"PRA_Kod", "JKOW"}}, {});
    int knt = b.kontrahent({{"Knt_FplID", fpl}, {"Knt_OpiekunTyp", 3}, {"Knt_OpiekunId", prac}});
    // Tied to the contractor by Rab_PodmiotID. The contractor statements must still give one row
    // with this discount joined to it.
    b.insert("CDN.Rabaty", "Rab_RabId",
             {{"Rab_Typ", 2}, {"Rab_PodmiotTyp", 1}, {"Rab_PodmiotID", knt}, {"Rab_Rabat", -5.0}},
             {});
    b.osoba(knt);
    int fa = b.dokument({{"TrN_PodID", knt},
                         {"TrN_MagZrdId", mag},
                         {"TrN_FPlId", fpl},
                         {"TrN_OpeZalID", ope},
                         {"TrN_RazemNetto", 100.0}});
    b.pozycja(fa, {{"TrE_TwrId", twr}, {"TrE_Cena0", 100.0}, {"TrE_CenaT", 100.0}});
    b.wplata(fa, 100.0);
    int ddf = b.definicja();
    // The second document in CDN.TraNag, of type 307. The invoice statements and the warehouse
    // statements each expect one row, so their type lists have to keep the two documents apart.
    int pz = b.dokument({{"TrN_TypDokumentu", 307},
                         {"TrN_Rodzaj", 307000},
                         {"TrN_PodID", knt},
                         {"TrN_MagZrdId", mag},
                         {"TrN_DDfId", ddf}});
    b.pozycja(pz, {{"TrE_TwrId", twr}, {"TrE_TypNB", 2}, {"TrE_Cena0", 12.3}});

    // Lies before the dates of the seeded rows, so the LastImport conditions let them through and
    // the row counts depend on the joins and the other conditions.
    const Value lastImport = Value::dateTime(encodeDateTime({2000, 1, 1}));
    const std::string lista = std::to_string(mag);
    // The first set points all six prices at the two price rows entered above. The second mixes -1
    // and 0, since both are below 1 and must leave the price unread.
    const int wszystkieCeny[6] = {1, 2, 2, 1, 1, 2}, zadnejCeny[6] = {-1, -1, 0, -1, -1, -1};
    // The builder's date for today gives the year and month asked for in "invoices of a month",
    // which must find the seeded invoice.
    auto today = zem::decodeDateTime(OptimaBuilder::today().asDateTime());
    // Shared by both goods cases: the price columns have to be in the result even when no price
    // number is read, because the stage asks for them by name.
    const std::vector<std::string> goodsFields = {
        "Twr_TwrID", "Twr_Produkt", "Twr_EAN",      "Twr_WagaKG",   "Twr_NieAktywny",
        "Twr_Kod",   "Twr_SWW",     "Twr_Stawka",   "Twr_IloscMin", "Twr_MinCenaMarza",
        "TwG_Kod",   "Twr_Nazwa",   "Twr_NumerKat", "Twr_Opis",     "Twr_JM",
        "CenaZakup", "CenaHurt1",   "CenaHurt2",    "CenaHurt3",    "CenaHurt4",
        "CenaDetal", "Ilosc"};
    // The last number counts rows of the result and not records of a table. "connection test"
    // gives 1 although CDN.TraNag holds two documents, since count(*) answers with a single row.
    const std::vector<Case> cases = {
        {"connection test", "select count(*) from CDN.TraNag", {}, {}, 1},
        {"server version",
         "select cast(SERVERPROPERTY('ProductVersion') as varchar(128)) as Product, "
         "cast(SERVERPROPERTY('Edition') as varchar(128)) as Edition",
         {},
         {"Product", "Edition"},
         1},
        {"server clock", " SELECT GetDate() as DataCzas", {}, {"DataCzas"}, 1},
        {"operators, ordered",
         "SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as VARCHAR(50)) Ope_Nazwisko FROM "
         "CDN.Operatorzy ORDER BY Ope_OpeID",
         {},
         {"Ope_OpeId", "Ope_Kod", "Ope_Nazwisko"},
         1},
        {"operators",
         "SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as VARCHAR(50)) Ope_Nazwisko FROM "
         "CDN.Operatorzy",
         {},
         {"Ope_OpeId", "Ope_Kod", "Ope_Nazwisko"},
         1},
        {"warehouses", zem::SqlMagazynow(), {}, {"Mag_MagId", "Mag_Symbol", "Mag_Nazwa"}, 1},
        {"goods, page",
         goodsSql(wszystkieCeny, false, lista, false),
         {{"AID_ARTYKULU", 0}},
         goodsFields,
         1},
        {"goods, one, no prices, less reservations",
         goodsSql(zadnejCeny, true, lista, true),
         {{"AID_ARTYKULU", twr}},
         goodsFields,
         1},
        {"stock",
         zem::SqlStanow(lista),
         {},
         {"Twr_Kod", "Twr_IloscMin", "Twr_Nazwa", "TwI_TwrId", "TwI_MagId", "TwI_Ilosc",
          "TwI_Rezerwacje", "Mag_Symbol"},
         1},
        {"pictures",
         zem::ZapytanieZdjec("", false),
         {{"RowNumber", 0}},
         {"RowNumber", "Twr_TwrID", "Twr_Opis", "JestZdjecie", "DAB_Rozmiar", "DAB_RozmiarWartosci",
          "DAB_Wartosc", "DeA_Kod", "RzeczywistaWielkosc", "Twr_Nazwa", "DAB_Nazwa",
          "DAB_NazwaPliku", "DeA_Nazwa"},
         1},
        {"pictures of an attribute, named like the goods",
         zem::ZapytanieZdjec("ZDJECIE", true),
         {{"RowNumber", 0}, {"AtrybutZdjecia", "ZDJECIE"}},
         {"JestZdjecie", "DAB_Wartosc"},
         1},
        {"contractors, page",
         contractorsSql(false),
         {{"ID", 0}},
         {"Nazwa",
          "Knt_Grupa",
          "Knt_Ulica",
          "Knt_KorKraj",
          "Knt_Adres2",
          "Knt_KorNrLokalu",
          "Knt_Pesel",
          "Knt_Email",
          "Knt_KrajISO",
          "Knt_Opis",
          "PelnyNrNip",
          "Knt_Nip",
          "Rab_Rabat",
          "PRA_Kod",
          "FPl_Typ",
          "Knt_KntId",
          "Knt_Kod",
          "Knt_KorKodPocztowy",
          "Knt_Rodzaj_Potencjalny",
          "Knt_LimitKredytu",
          "Knt_Ceny",
          "Knt_Termin",
          "Knt_TS_Mod"},
         1},
        {"contractors, one", contractorsSql(true), {{"ID", knt}}, {"Nazwa", "PelnyNrNip"}, 1},
        {"contact persons",
         contactsSql(),
         {{"LastImport", lastImport}},
         {"KnO_Tytul", "KnO_Nazwisko", "KnO_Kraj", "KnO_Wojewodztwo", "KnO_Ulica", "KnO_NrDomu",
          "KnO_NrLokalu", "KnO_Miasto", "KnO_Email", "KnO_KnOId", "KnO_KntId", "KnO_Plec",
          "KnO_KodPocztowy", "KnO_Telefon", "KnO_GSM"},
         1},
        {"goods ids", lines({"SELECT", "  Twr_TwrID", "FROM CDN.Towary"}), {}, {"Twr_TwrID"}, 1},
        {"contractor ids",
         lines({" SELECT Knt_KntId", " FROM CDN.Kontrahenci K"}),
         {},
         {"Knt_KntId"},
         1},
        {"payment sums", paymentSumsSql(), {}, {"SUMAWPLAT"}, 1},
        {"invoice headers",
         invoiceHeadersSql(lista, false),
         {{"LastImport", lastImport}, {"IdDokumentu", 0}},
         {"TrN_NumerPelny",
          "PodmiotNazwa",
          "TrN_PodUlica",
          "TrN_PodNrDomu",
          "TrN_PodNrLokalu",
          "TrN_PodMiasto",
          "TrN_PodKraj",
          "TrN_OdbMiasto",
          "OdbiorcaNazwa",
          "OdbiorcaAdres",
          "TrN_Odebral",
          "TrN_Opis",
          "TrN_TrNID",
          "TrN_TypDokumentu",
          "TrN_Rodzaj",
          "TrN_ZwrId",
          "TrN_NumerNr",
          "TrN_NumerObcy",
          "TrN_Bufor",
          "TrN_Anulowany",
          "TrN_DataDok",
          "TrN_DataOpe",
          "TrN_PodmiotTyp",
          "TrN_PodID",
          "TrN_PodKodPocztowy",
          "PelnyNip",
          "TrN_OdbiorcaTyp",
          "TrN_OdbID",
          "TrN_OdbKodPocztowy",
          "TrN_Termin",
          "TrN_RazemNetto",
          "WartoscNettoPods",
          "TrN_RazemVAT",
          "TrN_Rabat",
          "TrN_OpeZalID",
          "TrN_MagZrdId",
          "FPl_Typ",
          "Waluta",
          "NUMERKSEF"},
         1},
        {"invoice headers with the buffer",
         invoiceHeadersSql(lista, true),
         {{"LastImport", lastImport}, {"IdDokumentu", 0}},
         {"TrN_TrNID"},
         1},
        {"invoice lines",
         invoiceLinesSql(lista, fa),
         {{"LastImport", lastImport}, {"IdDokumentu", 0}},
         {"TrE_TwrNazwa", "TrE_TwrOpis", "TrE_Jm", "TrN_NumerPelny", "TrE_Lp", "TrE_TrNId",
          "TrE_TrEID", "TrE_TwrId", "TrE_TwrSWW", "TrE_Stawka", "TrE_IloscJMKW", "Ilosc",
          "CenaNettoPods", "CenaNetto", "TrE_WartoscNetto", "CenaZakupu", "TrN_Rodzaj",
          "TrN_MagZrdId"},
         1},
        {"invoice payments",
         paymentsSql(lista, fa),
         {{"LastImport", lastImport}},
         {"TrN_TrNID", "TrN_TypDokumentu", "BZd_Kierunek", "Kwota", "BRK_BRKID", "BZp_DataRoz",
          "BZp_Typ", "BZp_NumerNr", "BZp_NumerPelny", "BZp_Opis", "BRK_LDokTyp", "BRK_PDokTyp",
          "Flaga"},
         1},
        {"invoice range", invoiceRangeSql(), {}, {"MINTrN_DataDok", "MAXTrN_DataDok"}, 1},
        {"invoices of a month", invoiceMonthSql(today.year, today.month), {}, {"TrN_TrNID"}, 1},
        {"warehouse document headers, paged",
         warehouseHeadersSql(lista, true),
         {{"RowNumber", 1}, {"LastImport", lastImport}},
         {"RowNumber", "TrN_NumerPelny", "TrN_Opis", "DDf_Symbol", "TrN_TrNID", "TrN_PodID",
          "TrN_ZwrId", "TrN_NumerNr", "TrN_RazemNetto", "TrN_RazemVat", "TrN_DataWys",
          "TrN_MagZrdId", "TrN_MagDocId", "TrN_FaId", "TrN_TypDokumentu", "TrN_Rodzaj",
          "TrN_OpeZalID"},
         1},
        {"warehouse document headers, old server",
         warehouseHeadersSql(lista, false),
         {{"LastImport", lastImport}},
         {"TrN_TrNID", "DDf_Symbol"},
         1},
        {"warehouse document lines",
         warehouseLinesSql(lista, pz, 307),
         {{"IdDokumentu", 0}, {"LastImport", lastImport}},
         {"TrN_NumerPelny", "TrE_TwrOpis", "TrE_Jm", "TrE_TrNId", "TrE_TrEID", "TrE_ZwrId",
          "TrE_Lp", "TrE_TwrId", "Ilosc", "WartoscNettoPoRabacie", "WartoscBruttoPoRabacie",
          "CenaNetto", "CenaNettoPoRabacie"},
         1},
        {"warehouse document line ids",
         lines({"select TE.TrE_TrEID", "from CDN.TraElem TE",
                "inner join CDN.TraNag TN on (te.TrE_TrNId = tn.TrN_TrNID)",
                "WHERE TN.TrN_TypDokumentu in " + kTypyDokMag,
                "  AND TN.TrN_DataWys >= :LastImport"}),
         {{"LASTIMPORT", lastImport}},
         {"TrE_TrEID"},
         1},
    };
    // One statement object runs the whole table, so setSql also has to replace the text,
    // parameters and columns of the case before it.
    Statement q(db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        q.setSql(c.sql);
        // Set after setSql, which brings in the parameters of the new text. Names are matched
        // without regard to case: the last case sets LASTIMPORT for :LastImport.
        for (const auto& [n, v] : c.params) q.setParam(n, v);
        try {
            q.open();
        } catch (const std::exception& e) {
            // Reports the text as it went to the driver, after the rewrite, and goes on with the
            // next case, so one statement that fails does not hide the others. The checks below
            // are left out, as there is no result to look at.
            ADD_FAILURE() << e.what() << "\n" << q.preparedSql();
            continue;
        }
        EXPECT_EQ(q.recordCount(), c.rows);
        // Shows only that the column exists under that name; a NULL in it passes as well. The
        // values are compared in the tests that follow.
        for (const auto& f : c.fields) EXPECT_TRUE(q.hasField(f)) << f;
    }
}

TEST_F(OptimaStatements, ServerVersionReadsAsSetForTheTest) {
    Statement q(db);
    q.setSql("select cast(SERVERPROPERTY('ProductVersion') as varchar(128)) as Product, "
             "cast(SERVERPROPERTY('Edition') as varchar(128)) as Edition");
    for (const char* version : {"8.00.2039", "11.0.7001.0"}) {
        // The answer of SERVERPROPERTY is set through the builder. Each pass opens the same
        // statement again, which must run it anew and not keep the version read in the pass
        // before.
        b.serverProperty("ProductVersion", version);
        b.serverProperty("Edition", "Standard Edition");
        q.open();
        EXPECT_EQ(q.field("Product").asString(), version);
        EXPECT_EQ(q.field("Edition").asString(), "Standard Edition");
    }
    q.setSql("select count(*) from CDN.TraNag");
    b.dokument();
    b.dokument();
    q.open();
    // count(*) has no name in the text, so the column is read by position. The two documents just
    // added are the only ones, because the fixture emptied the tables.
    EXPECT_EQ(q.field(size_t{0}).asInt(), 2);
}

TEST_F(OptimaStatements, WarehousesAreTheActiveOnesInIdentifierOrder) {
    // Identifiers go in as 5, 3, 4, so the expected order 3, 5 can only come from the sorting.
    // Number 4 is inactive and drops out. The name of 60 letters has to come back as 50, cut by
    // the CAST to VARCHAR(50).
    b.magazyn({{"Mag_MagId", 5}, {"Mag_Symbol", "B"}, {"Mag_Nazwa", std::string(60, 'x')}});
    b.magazyn({{"Mag_MagId", 3}, {"Mag_Symbol", "A"}, {"Mag_Nazwa", "Główny"}});
    b.magazyn({{"Mag_MagId", 4}, {"Mag_Symbol", "Z"}, {"Mag_NieAktywny", 1}});
    Statement q(db);
    q.setSql(lines({"select Mag_MagId,  Mag_Symbol,  CAST(Mag_Nazwa as VARCHAR(50)) Mag_Nazwa",
                    "from CDN.Magazyny WHERE Mag_NieAktywny = 0 order by Mag_MagId"}));
    q.open();
    ASSERT_EQ(q.recordCount(), 2u);
    EXPECT_EQ(q.field("Mag_MagId").asInt(), 3);
    EXPECT_EQ(q.field("Mag_Nazwa").asString(), "Główny");
    q.next();
    EXPECT_EQ(q.field("Mag_Symbol").asString(), "B");
    EXPECT_EQ(q.field("Mag_Nazwa").asString(), std::string(50, 'x'));
}

TEST_F(OptimaStatements, GoodsPricesAndTodaysStockComeOutAsOptimaComputesThem) {
    // The statement is given only the first two warehouses; the third shows that stock elsewhere
    // is not added in.
    int m1 = b.magazyn(), m2 = b.magazyn(), inny = b.magazyn();
    // A price of typ 2 is gross and is divided by (100 + stawka) / 100: 123 at 23 gives 100. A
    // price of typ 1 is already net and keeps its value whatever the rate. A currency other than
    // PLN is multiplied by kursL / kursM: 10 EUR at 4.5 / 1 gives 45. At the rate -100 the sum is
    // 0, and 1 takes its place: 123 * 100 / 1 = 12300.
    struct Price {
        double wartosc;
        int typ;
        const char* waluta;
        double stawka, kursL;
        int kursM;
        double netto;
    } prices[] = {
        {123, 2, "PLN", 23, 1, 1, 100.00},     // gross to net
        {123, 2, "PLN", -100, 1, 1, 12300.00}, // the rate -100 divides by 1
        {10, 1, "EUR", 23, 4.5, 1, 45.00},     // foreign currency at the goods' rate
        {10, 1, "EUR", 23, 4.5, 0, 45.00},     // a zero divisor of the rate counts as 1
        {10, 2, "PLN", 7, 1, 1, 9.35},         // 1000 / 107, rounded to two places
    };
    Statement q(db);
    const int ceny[6] = {-1, -1, -1, -1, -1, 3};
    q.setSql(goodsSql(ceny, true, std::to_string(m1) + "," + std::to_string(m2), true));
    for (const auto& p : prices) {
        // Each price gets goods of its own, so the text stays the same and only the parameter
        // changes between the openings.
        int twr =
            b.towar({{"Twr_Stawka", p.stawka}, {"Twr_KursL", p.kursL}, {"Twr_KursM", p.kursM}});
        b.cena(twr, 3, p.wartosc, {{"TwC_Typ", p.typ}, {"TwC_Waluta", p.waluta}});
        q.setParam("AID_ARTYKULU", twr);
        q.open();
        EXPECT_DOUBLE_EQ(q.field("CenaDetal").asFloat(), p.netto) << p.wartosc << " " << p.waluta;
        // A price that is not read comes out as 0, while the stock of goods without a stock row is
        // NULL. Code that reads the result has to tell these two apart.
        EXPECT_EQ(q.field("CenaHurt1").asFloat(), 0);
        EXPECT_TRUE(q.field("Ilosc").isNull());
    }
    int twr = b.towar({{"Twr_Nazwa", "Mleko\r\n2%"}});
    // The first warehouse gets three stock rows: one 31 days back, one at the builder's own date
    // and one 9 days ahead. The latest row that is already valid counts, which is the 10; the rows
    // are not added up.
    const double wczoraj = OptimaBuilder::today().asDateTime() - 1;
    b.ilosc(twr, m1, 100, {{"TwI_Data", Value::dateTime(wczoraj - 30)}}); // superseded
    b.ilosc(twr, m1, 10, {{"TwI_Rezerwacje", 3.0}});
    b.ilosc(twr, m1, 99, {{"TwI_Data", Value::dateTime(wczoraj + 10)}}); // not yet valid
    b.ilosc(twr, m2, 4.5);
    b.ilosc(twr, inny, 1000); // not a warehouse of the run
    q.setParam("AID_ARTYKULU", twr);
    q.open();
    EXPECT_DOUBLE_EQ(q.field("Ilosc").asFloat(), 11.5); // (10 - 3) + 4.5
    EXPECT_EQ(q.field("Twr_Nazwa").asString(), "Mleko\r\n2%");
    // The rate has to read as "23", without the decimal places of its column type, because it is
    // compared as text here.
    EXPECT_EQ(q.field("Twr_Stawka").asString(), "23");

    // Pages of the full pass continue after the last identifier.
    q.setSql(goodsSql(ceny, false, std::to_string(m1), false));
    // A page holds identifiers above the parameter. These goods were added last, so starting one
    // below their identifier leaves exactly one row and passes over the five goods of the price
    // cases.
    q.setParam("AID_ARTYKULU", twr - 1);
    q.open();
    ASSERT_EQ(q.recordCount(), 1u);
    // Only the first warehouse is in the list and reservations are not subtracted, so the 10 comes
    // back whole: neither 7 nor 14.5.
    EXPECT_DOUBLE_EQ(q.field("Ilosc").asFloat(), 10);
}

TEST_F(OptimaStatements, ContractorNamesJoinByTheRulesOfTSql) {
    // A NULL part of the name disappears together with its blank, but an empty part keeps the
    // blank. "Firma", "" and "oddział" therefore join with two blanks between the words. In the
    // tax number an empty country adds no blank, "PL" is followed by one, and a missing number
    // gives an empty text.
    struct Case {
        Value nazwa2, nazwa3, nipKraj, nipE;
        const char* nazwa;
        const char* pelnyNip;
    } cases[] = {
        {nullptr, nullptr, "", "5260001246", "Firma", "5260001246"},
        {"Sp. z o.o.", nullptr, "PL", "5260001246", "Firma Sp. z o.o.", "PL 5260001246"},
        {"", "oddział", nullptr, nullptr, "Firma  oddział", ""},
    };
    Statement q(db);
    q.setSql(contractorsSql(true));
    for (const auto& c : cases) {
        int knt = b.kontrahent({{"Knt_Nazwa1", "Firma"},
                                {"Knt_Nazwa2", c.nazwa2},
                                {"Knt_Nazwa3", c.nazwa3},
                                {"Knt_NipKraj", c.nipKraj},
                                {"Knt_NipE", c.nipE}});
        q.setParam("ID", knt);
        q.open();
        EXPECT_EQ(q.field("Nazwa").asString(), c.nazwa);
        EXPECT_EQ(q.field("PelnyNrNip").asString(), c.pelnyNip);
        EXPECT_EQ(q.field("PRA_Kod").asString(), "");
        // An empty text alone would not prove this, since a NULL may read as empty too. A
        // contractor without a worker must give a real empty PRA_Kod, whereas a missing discount
        // stays NULL.
        EXPECT_FALSE(q.field("PRA_Kod").isNull());
        EXPECT_TRUE(q.field("Rab_Rabat").isNull());
    }
}

// SQL Server's answers under Optima's collation, Polish_CI_AS, wherever a statement compares a
// text: case and trailing blanks do not count, accents do. Each case is one row, found in the
// statement's result by its key, and the column that the comparison decides.
TEST_F(OptimaStatements, TextComparisonsGiveTheAnswersOfPolishCiAs) {
    using Params = std::vector<std::pair<std::string, Value>>;
    // A statement with its parameters and the name of the column that identifies a row. klucz has
    // to fit what the case's insert returns: a document id for the headers, a line id for the
    // lines, a goods id for goods and pictures.
    struct Zapytanie {
        std::string sql;
        Params params;
        const char* klucz;
    };
    const Value lastImport = Value::dateTime(encodeDateTime({2000, 1, 1}));
    // Only the retail price is read, from price number 1, under which the goods helper below
    // enters its price.
    const int tylkoDetal[6] = {-1, -1, -1, -1, -1, 1};
    const Zapytanie naglowki{zem::SqlNaglowkow(kTypyDokumentow, false, std::nullopt),
                             {{"LastImport", lastImport}, {"IdDokumentu", 0}},
                             "TrN_TrNID"};
    // With no warehouse list and 0 as the highest id the lines are not narrowed, so a line added
    // after the text was built is still found.
    const Zapytanie pozycje{zem::SqlPozycji(kTypyDokumentow, false, std::nullopt, 0, false),
                            {{"LastImport", lastImport}, {"IdDokumentu", 0}},
                            "TrE_TrEID"};
    const Zapytanie towary{
        goodsSql(tylkoDetal, false, "", false), {{"AID_ARTYKULU", 0}}, "Twr_TwrID"};
    // The attribute code is needed twice: by the builder, which chooses the form of the text, and
    // as the value of the AtrybutZdjecia parameter. With true as the second argument a picture
    // counts only if its name equals that of its goods.
    const Zapytanie zdjecia{zem::ZapytanieZdjec("ZDJECIE", false),
                            {{"RowNumber", 0}, {"AtrybutZdjecia", "ZDJECIE"}},
                            "Twr_TwrID"};
    const Zapytanie zdjeciaTowaru{zem::ZapytanieZdjec("ZDJECIE", true),
                                  {{"RowNumber", 0}, {"AtrybutZdjecia", "ZDJECIE"}},
                                  "Twr_TwrID"};

    // A line of 10 at the rate 4 in the given currency, on a document of its own: the document
    // for the headers, the line for the lines.
    auto dokumentZPozycja = [&](const char* waluta) {
        int dok = b.dokument();
        // Shows which branch the currency comparison took: a line seen as PLN keeps 10, any other
        // is multiplied by the rate and gives 40.
        b.pozycja(dok, {{"TrE_Waluta", waluta}, {"TrE_KursL", 4.0}, {"TrE_Cena0", 10.0}});
        return dok;
    };
    auto pozycja = [&](const char* waluta) {
        return b.pozycja(b.dokument(),
                         {{"TrE_Waluta", waluta}, {"TrE_KursL", 4.0}, {"TrE_Cena0", 10.0}});
    };
    // Goods at the rate 4.5 with a retail price of 10 in the given currency.
    auto towar = [&](const char* waluta) {
        // The same test for goods: 10 stays 10 in PLN and becomes 10 * 4.5 / 1 = 45 otherwise.
        int twr = b.towar({{"Twr_KursL", 4.5}, {"Twr_KursM", 1}});
        b.cena(twr, 1, 10.0, {{"TwC_Waluta", waluta}});
        return twr;
    };
    auto zdjecie = [&](const char* atrybut, const char* nazwaTowaru, const char* nazwaPliku) {
        // Returns the goods id and not that of the picture, because goods without a matching
        // picture still have a row, with JestZdjecie 0. That row is what the negative cases look
        // for.
        int twr = b.towar({{"Twr_Nazwa", nazwaTowaru}});
        b.zdjecie(twr, "\x89PNG", {{"DeA_Kod", atrybut}, {"DAB_Nazwa", nazwaPliku}});
        return twr;
    };
    // A street of one blank counts as empty and the town takes its place; a flat of one blank adds
    // no slash. With house 5 this gives "Kraków 5", while "Polna" and "2" give "Polna 5/2".
    auto adres = [&](const char* ulica, const char* lokal) {
        return b.dokument({{"TrN_OdbUlica", ulica},
                           {"TrN_OdbNrDomu", "5"},
                           {"TrN_OdbNrLokalu", lokal},
                           {"TrN_OdbMiasto", "Kraków"}});
    };

    // zapytanie is a reference to one of the statements above, which therefore have to outlive the
    // table. wiersz is a function so that the row is only put in when its case is reached and not
    // while the table is built.
    struct Przypadek {
        const char* nazwa;
        const Zapytanie& zapytanie;
        std::function<int()> wiersz; // puts the row in, returns its key
        const char* pole;
        Value sqlServer;
    };
    const Przypadek przypadki[] = {
        {"invoice currency empty", naglowki,
         [&] {
             return b.dokument({{"TrN_Waluta", ""}});
         },
         "Waluta", "PLN"},
        {"invoice currency one blank", naglowki,
         [&] {
             return b.dokument({{"TrN_Waluta", " "}});
         },
         "Waluta", "PLN"},
        {"invoice currency named", naglowki,
         [&] {
             return b.dokument({{"TrN_Waluta", "EUR"}});
         },
         "Waluta", "EUR"},
        {"invoice total of a line in pln", naglowki, [&] { return dokumentZPozycja("pln"); },
         "WartoscNettoPods", 10.0},
        {"invoice total of a line in EUR", naglowki, [&] { return dokumentZPozycja("EUR"); },
         "WartoscNettoPods", 40.0},
        {"line in pln", pozycje, [&] { return pozycja("pln"); }, "CenaNettoPods", 10.0},
        {"line in Pln", pozycje, [&] { return pozycja("Pln"); }, "CenaNettoPods", 10.0},
        {"line in EUR", pozycje, [&] { return pozycja("EUR"); }, "CenaNettoPods", 40.0},
        {"price in pln", towary, [&] { return towar("pln"); }, "CenaDetal", 10.0},
        {"price in pLN", towary, [&] { return towar("pLN"); }, "CenaDetal", 10.0},
        {"price in EUR", towary, [&] { return towar("EUR"); }, "CenaDetal", 45.0},
        {"delivery street and flat of one blank", naglowki, [&] { return adres(" ", " "); },
         "OdbiorcaAdres", "Kraków 5"},
        {"delivery street and flat", naglowki, [&] { return adres("Polna", "2"); }, "OdbiorcaAdres",
         "Polna 5/2"},
        {"NIP country of one blank", naglowki,
         [&] {
             return b.dokument({{"TrN_PodNipKraj", " "}, {"TrN_PodNipE", "5260001246"}});
         },
         "PelnyNip", "5260001246"},
        {"picture attribute in other case", zdjecia,
         [&] { return zdjecie("Zdjecie", "Krzesło", "foto"); }, "JestZdjecie", 1},
        {"picture attribute with a trailing blank", zdjecia,
         [&] { return zdjecie("ZDJECIE ", "Krzesło", "foto"); }, "JestZdjecie", 1},
        {"picture attribute with an accent", zdjecia,
         [&] { return zdjecie("ZDJĘCIE", "Krzesło", "foto"); }, "JestZdjecie", 0},
        {"picture named as its goods in other case", zdjeciaTowaru,
         [&] { return zdjecie("ZDJECIE", "Krzesło", "krzesło "); }, "JestZdjecie", 1},
        {"picture named as its goods but an accent", zdjeciaTowaru,
         [&] { return zdjecie("ZDJECIE", "Krzesło", "Krzeslo"); }, "JestZdjecie", 0},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // The rows of earlier cases stay in the tables, so the result grows from case to case and
        // the row has to be found by its key, not by its position.
        const int klucz = p.wiersz();
        Statement q(db);
        q.setSql(p.zapytanie.sql);
        for (const auto& [n, v] : p.zapytanie.params) q.setParam(n, v);
        q.open();
        // Must stop the test: a search that fails leaves the statement on some other row, and the
        // field would be read from there.
        ASSERT_TRUE(q.locate(p.zapytanie.klucz, klucz));
        const Value& v = q.field(p.pole);
        // The kind of the expected value chooses the comparison: calculated amounts as numbers
        // with a small tolerance, everything else as text, so that an expected 1 matches
        // JestZdjecie whatever integer type the driver reports.
        if (p.sqlServer.kind() == Value::Kind::Float)
            EXPECT_DOUBLE_EQ(v.asFloat(), p.sqlServer.asFloat());
        else
            EXPECT_EQ(v.asString(), p.sqlServer.asString());
    }

    // The comparisons leave the stored texts as they are: a blank reads back as a blank.
    int blank = adres(" ", " ");
    Statement q(db);
    q.setSql("SELECT TrN_OdbUlica, CAST(TrN_OdbNrLokalu AS VARCHAR(20)) Lokal FROM CDN.TraNag "
             "WHERE TrN_TrNID = :ID");
    q.setParam("ID", blank);
    q.open();
    // The same row gives "Kraków 5" in the header statement, where the blank compares equal to an
    // empty text. Read directly, and even through a CAST, it must still be one blank.
    EXPECT_EQ(q.field("TrN_OdbUlica").asString(), " ");
    EXPECT_EQ(q.field("Lokal").asString(), " ");
}

TEST_F(OptimaStatements, PicturesOfNearlyAMegabyteArriveWholeThroughTheirPages) {
    // 999 * 1024 - 5 = 1022971 bytes: just under a megabyte and no multiple of 1024, so a transfer
    // in blocks ends with an incomplete one.
    std::string picture(999 * 1024 - 5, '\0');
    // The product runs through all byte values every 256 bytes, and the shifted index changes the
    // pattern every 512, so a block lost, doubled or moved to a neighbouring place shows up. The
    // first byte is 0, which would cut the picture short if it were handled as a C string.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>((i * 31u) ^ (i >> 9));
    // One item without a picture and one with two make three rows: a picture gives a row each, and
    // goods without any still give one.
    int bez = b.towar();
    int z = b.towar({{"Twr_Opis", "Opis\r\nw dwóch liniach"}});
    b.zdjecie(z, picture, {{"DAB_NazwaPliku", "zdjecie.png"}});
    b.zdjecie(z, "drugie", {{"DeA_Kod", "RYSUNEK"}});
    zem::TDMImportOptima dm;
    // The query is pointed at the fixture's connection directly, without Polacz, and runs with the
    // text it has from the data module.
    dm.quTowaryZdjeciaOpisy.setDatabase(db);
    auto& q = dm.quTowaryZdjeciaOpisy;
    q.setParam("RowNumber", 0);
    q.open();
    ASSERT_EQ(q.recordCount(), 3u);
    // The goods without a picture come first, having been added first. JestZdjecie is 0 and the
    // content NULL, so a reader has to check the flag before using the bytes.
    EXPECT_EQ(q.field("Twr_TwrID").asInt(), bez);
    EXPECT_EQ(q.field("JestZdjecie").asInt(), 0);
    EXPECT_TRUE(q.field("DAB_Wartosc").isNull());
    q.next();
    EXPECT_EQ(q.field("RowNumber").asInt(), 2);
    EXPECT_EQ(q.field("JestZdjecie").asInt(), 1);
    EXPECT_EQ(q.field("RzeczywistaWielkosc").asInt(), static_cast<int>(picture.size()));
    EXPECT_EQ(q.field("DAB_RozmiarWartosci").asInt(), static_cast<int>(picture.size()));
    // Compared inside EXPECT_TRUE so that a difference is reported as false and does not print two
    // texts of a megabyte each.
    EXPECT_TRUE(q.field("DAB_Wartosc").asBytes() == picture);
    EXPECT_EQ(q.field("DAB_NazwaPliku").asString(), "zdjecie.png");
    EXPECT_EQ(q.field("Twr_Opis").asString(), "Opis\r\nw dwóch liniach");

    // The next page starts after the last row number; an attribute code narrows the pictures.
    q.setParam("RowNumber", 2);
    q.open();
    // Rows 1 and 2 are passed over, and the second picture is the one row left.
    ASSERT_EQ(q.recordCount(), 1u);
    EXPECT_EQ(q.field("DeA_Kod").asString(), "RYSUNEK");
    q.setSql(zem::ZapytanieZdjec("RYSUNEK", false));
    q.setParam("RowNumber", 0);
    // This parameter exists only in a text built with an attribute code, so the query above was
    // opened without it.
    q.setParam("AtrybutZdjecia", "RYSUNEK");
    q.open();
    // The code filters pictures and not goods: the item without a picture keeps its row, and the
    // other is left with its RYSUNEK picture alone. That makes two rows where the unfiltered text
    // gave three.
    ASSERT_EQ(q.recordCount(), 2u);
    q.last();
    EXPECT_EQ(q.field("DAB_Wartosc").asBytes(), "drugie");
}
