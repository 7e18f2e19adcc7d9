// Warehouses, goods and stock levels: the selection of warehouses, the goods statement on the
// reference Optima database, and the three stages end to end through zemctl on the reference
// Nemro database.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "engine/THOptimaImpU.h"
#include "platform/base/Cp1250.h"
#include "platform/firebird/Firebird.h"
#include "stages/master/WyborMagazynow.h"
#include "stages/master/Zapytania.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

using Lista = std::vector<std::string>;

TEST(WybraneMagazyny, CommasAndBlanksSeparateSymbolsAndEachCountsOnce) {
    struct Przypadek {
        const char* def;
        Lista symbole;
    };
    const Przypadek przypadki[] = {
        {"", {}},
        {"   ", {}},
        {",", {}},
        {" , ", {}},
        {"A, B", {"A", "B"}},
        {"MAG 1", {"1", "MAG"}},
        {"\"MAG 1\",B", {"B", "MAG 1"}},
        {"\"SKŁAD \"\"A\"\"\"", {"SKŁAD \"A\""}},
        {"b,a,B", {"a", "b"}},
        {"mag1,MAG1", {"mag1"}},
        {"A,,B", {"", "A", "B"}},
        {"A,", {"", "A"}},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(zem::WybraneMagazyny(p.def), p.symbole) << "[" << p.def << "]";
}

// The goods statement as the stage builds it, run on the reference Optima database.
class GoodsStatement : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        connectOptima(db);
        emptyOptima(db);
    }

    // Column -> value of the goods item's row.
    std::map<std::string, double> wiersz(const zem::TOpcjeGImp& o, const std::string& lista,
                                         int twrId) {
        zem::odbc::Statement q(db);
        q.setSql(zem::TekstZapytaniaTowarow(o, lista, false));
        q.setParam("AID_ARTYKULU", 0);
        q.open();
        std::map<std::string, double> w;
        if (!q.locate("Twr_TwrID", twrId)) return w;
        for (const char* k : {"CenaDetal", "CenaZakup", "CenaHurt1", "CenaHurt2", "CenaHurt3",
                              "CenaHurt4", "Ilosc", "Twr_MinCenaMarza"})
            w[k] = q.field(k).asFloat();
        return w;
    }

    zem::odbc::Database db{"dbOptima"};
};

TEST_F(GoodsStatement, EachPriceOptionFeedsItsColumnInNetPln) {
    OptimaBuilder b(db);
    // VAT 23, a euro at 4.5 zloty: six prices of every kind.
    int a = b.towar({{"Twr_Stawka", 23.0}, {"Twr_KursL", 4.5}, {"Twr_KursM", 1}});
    b.cena(a, 1, 10.00);
    b.cena(a, 2, 123.00, {{"TwC_Typ", 2}});
    b.cena(a, 3, 10.00, {{"TwC_Waluta", "EUR"}});
    b.cena(a, 4, 12.30, {{"TwC_Typ", 2}, {"TwC_Waluta", "EUR"}});
    b.cena(a, 5, 5.55);
    b.cena(a, 6, 6.66);
    // VAT -100 (a gross price stays as it is, times 100), an exchange rate without divisor.
    int c = b.towar({{"Twr_Stawka", -100.0}, {"Twr_KursL", 4.2}, {"Twr_KursM", 0}});
    b.cena(c, 1, 123.00, {{"TwC_Typ", 2}});
    b.cena(c, 3, 10.00, {{"TwC_Waluta", "EUR"}});
    // No price rows at all.
    int n = b.towar();

    struct Przypadek {
        std::array<int, 6> opcje; // CenaDetal, CenaZakup, CenaA, CenaB, CenaC, CenaD
        int towar;
        std::array<double, 6> ceny; // CenaDetal, CenaZakup, CenaHurt1 .. CenaHurt4
    };
    const Przypadek przypadki[] = {
        {{-1, -1, -1, -1, -1, -1}, a, {0, 0, 0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6}, a, {10.00, 100.00, 45.00, 45.00, 5.55, 6.66}},
        {{6, 5, 4, 3, 2, 1}, a, {6.66, 5.55, 45.00, 45.00, 100.00, 10.00}},
        {{1, 2, 3, 0, 5, -1}, a, {10.00, 100.00, 45.00, 0, 5.55, 0}},
        {{1, -1, 3, -1, -1, -1}, c, {12300.00, 0, 42.00, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6}, n, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& p : przypadki) {
        zem::TOpcjeGImp o;
        o.CenaDetal = p.opcje[0];
        o.CenaZakup = p.opcje[1];
        o.CenaA = p.opcje[2];
        o.CenaB = p.opcje[3];
        o.CenaC = p.opcje[4];
        o.CenaD = p.opcje[5];
        auto w = wiersz(o, "", p.towar);
        ASSERT_FALSE(w.empty());
        const char* kolumny[] = {"CenaDetal", "CenaZakup", "CenaHurt1",
                                 "CenaHurt2", "CenaHurt3", "CenaHurt4"};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(w[kolumny[i]], p.ceny[i])
                << kolumny[i] << " of goods " << p.towar << " with options " << p.opcje[0] << ","
                << p.opcje[1] << "," << p.opcje[2] << "," << p.opcje[3] << "," << p.opcje[4] << ","
                << p.opcje[5];
    }
}

TEST_F(GoodsStatement, TheQuantityIsTheCurrentStockOfTheListedWarehouses) {
    OptimaBuilder b(db);
    int m1 = b.magazyn(), m2 = b.magazyn(), m3 = b.magazyn();
    int t = b.towar({{"Twr_TypMinimum", 2}, {"Twr_MinCenaMarza", 12.5}});
    b.ilosc(t, m1, 10, {{"TwI_Rezerwacje", 3.0}});
    // An older row of the same warehouse no longer holds.
    b.ilosc(t, m1, 99, {{"TwI_Data", Value::dateTime(OptimaBuilder::today().asDateTime() - 5)}});
    b.ilosc(t, m2, 5);
    b.ilosc(t, m3, 100);
    int pusty = b.towar();

    struct Przypadek {
        std::string lista;
        int opcjeImportu;
        int towar;
        double ilosc;
    };
    const Przypadek przypadki[] = {
        {fmt::format("{},{}", m1, m2), 0, t, 15},
        {fmt::format("{},{}", m1, m2), 1 << 23, t, 12},
        {std::to_string(m2), 0, t, 5},
        {"", 0, t, 0},
        {fmt::format("{},{}", m1, m2), 0, pusty, 0},
    };
    for (const auto& p : przypadki) {
        zem::TOpcjeGImp o;
        o.OpcjeImportu = p.opcjeImportu;
        auto w = wiersz(o, p.lista, p.towar);
        ASSERT_FALSE(w.empty());
        EXPECT_DOUBLE_EQ(w["Ilosc"], p.ilosc) << "[" << p.lista << "] " << p.opcjeImportu;
        if (p.towar == t) {
            EXPECT_DOUBLE_EQ(w["Twr_MinCenaMarza"], -12.5);
        }
    }
}

TEST_F(GoodsStatement, TheSingleGoodsFormReadsThatItemOnly) {
    OptimaBuilder b(db);
    b.towar();
    int t = b.towar();
    b.towar();
    zem::TOpcjeGImp o;
    zem::odbc::Statement q(db);
    q.setSql(zem::TekstZapytaniaTowarow(o, "", true));
    q.setParam("AID_ARTYKULU", t);
    q.open();
    ASSERT_EQ(q.recordCount(), 1u);
    EXPECT_EQ(q.field("Twr_TwrID").asInt(), t);
    q.setParam("AID_ARTYKULU", 999);
    q.open();
    EXPECT_EQ(q.recordCount(), 0u);
}

} // namespace

namespace {

constexpr int kImportTowarow = 1 << 1;
constexpr int kImportStanow = 1 << 22;
constexpr int kBezRezerwacji = 1 << 23;
constexpr int kTowaryWszystkieDane = 1 << 16;

using Wynik = WynikZemctl;

// A run of the real worker through zemctl on a fresh Nemro database behind the Firebird server
// and this process's reference Optima database; the KONFIMPORT row asks for the detailed log.
class GoodsRun : public ::testing::Test, protected BazaNemro {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        connectOptima(optima);
        emptyOptima(optima);
        nemro = nowaBazaNaSerwerze();
        logi = tempDir() + "/logi";
        fs::create_directories(logi);
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA) values "
                  "(1, 'towary', :S, :L, :H, 1, 0, :A, :K, 0, 1)",
                  {o.dataSource, o.user, o.password, kTowaryWszystkieDane, logi});
    }

    void konfiguracja(int opcjeImportu, const std::string& infoBlob,
                      const std::string& magazynDef = "") {
        nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O, INFOBLOB = :I, MAGAZYNDEF = :M",
                  {opcjeImportu, infoBlob, magazynDef});
    }

    // Runs the worker and collects what zemctl showed and the detailed log of the run.
    Wynik uruchom(int tryb = 550) {
        return uruchomZemctl(nemro, logi, tryb, std::chrono::seconds(240));
    }

    double cena(const std::string& indeks, int numer) {
        return wartosc(fmt::format("select C.CENA from TOWARYCENY C join TOWARY T on "
                                   "T.IDTOWARU = C.IDTOWARU where T.INDEKS = '{}' and C.NUMER = {}",
                                   indeks, numer))
            .asFloat();
    }
    double stan(const std::string& indeks, const std::string& symbol) {
        return wartosc(fmt::format("select S.ILOSC from STANYMAG S join TOWARY T on T.IDTOWARU = "
                                   "S.IDTOWARU join SLOWNIK M on M.IDSLOWNIKA = S.IDMAGAZYNU "
                                   "where T.INDEKS = '{}' and M.INFOSTRING = '{}'",
                                   indeks, symbol))
            .asFloat();
    }

    // Goods imported from a generated Optima: ids first .. last, codes G<id>.
    void towaryHurtem(int pierwszy, int ostatni) {
        zem::odbc::Statement q(optima);
        q.setSql(fmt::format("insert into cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, "
                             "twr_sww, twr_numerkat, twr_opis, twr_jm, twr_stawka, twr_kursl, "
                             "twr_kursm) select g, 'G' || g, 'Towar ' || g, '', '', '', '', "
                             "'szt.', 23, 1, 1 from generate_series({}, {}) g",
                             pierwszy, ostatni));
        q.execute();
    }

    static size_t ile(const std::string& tekst, const std::string& co) {
        size_t n = 0;
        for (size_t p = tekst.find(co); p != std::string::npos; p = tekst.find(co, p + 1)) ++n;
        return n;
    }

    zem::odbc::Database optima{"dbOptima"};
    std::string logi;
};

TEST_F(GoodsRun, AFullRunCopiesWarehousesGoodsPricesAndStockAndASecondRunChangesNothing) {
    OptimaBuilder b(optima);
    int glowny = b.magazyn({{"Mag_Symbol", "MAG1"}, {"Mag_Nazwa", "Magazyn główny"}});
    int hurt = b.magazyn({{"Mag_Symbol", "MAG2"}, {"Mag_Nazwa", "Hurtownia"}});
    int stary = b.magazyn({{"Mag_Symbol", "MAG3"}, {"Mag_Nazwa", "Stary"}, {"Mag_NieAktywny", 1}});
    b.grupa({{"TwG_GIDNumer", 5}, {"TwG_Kod", "NARZĘDZIA"}});
    int mlotek = b.towar({{"Twr_Kod", "mlotek-1"},
                          {"Twr_Nazwa", "Młotek\r\nstalowy"},
                          {"Twr_EAN", "5901234123457"},
                          {"Twr_NumerKat", "KAT-7"},
                          {"Twr_Stawka", 23.0},
                          {"Twr_KursL", 4.5},
                          {"Twr_KursM", 1},
                          {"Twr_IloscMin", 2.0},
                          {"Twr_WagaKG", 0.75},
                          {"Twr_TwGGIDNumer", 5}});
    b.cena(mlotek, 1, 49.99);                          // retail, net PLN
    b.cena(mlotek, 2, 49.20, {{"TwC_Typ", 2}});        // wholesale A, gross PLN
    b.cena(mlotek, 3, 10.00, {{"TwC_Waluta", "EUR"}}); // purchase, net EUR
    int wkretarka = b.towar({{"Twr_Kod", "WKR"},
                             {"Twr_Nazwa", "Wkrętarka"},
                             {"Twr_Stawka", 7.5},
                             {"Twr_KursL", 4.2},
                             {"Twr_KursM", 0},
                             {"Twr_JM", "kpl."}});
    b.cena(wkretarka, 1, 215.00, {{"TwC_Typ", 2}}); // gross PLN, VAT 7,5
    b.cena(wkretarka, 2, 20.00, {{"TwC_Typ", 2}, {"TwC_Waluta", "EUR"}});
    b.ilosc(mlotek, glowny, 10, {{"TwI_Rezerwacje", 3.0}});
    b.ilosc(mlotek, hurt, 5);
    b.ilosc(wkretarka, glowny, 7);
    b.ilosc(wkretarka, stary, 100);
    konfiguracja(kImportTowarow | kImportStanow,
                 "C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3");

    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_LACKS(w.err, "error: ");
    EXPECT_HAS(w.out, "Import magazynów...");
    EXPECT_HAS(w.out, "Stany: 2 : Hurtownia,\"Magazyn główny\"");
    EXPECT_HAS(w.out, "Import towarów...");
    EXPECT_HAS(w.out, "    Nowych: 2, starych: 0, odrzutow: 0, zaktualizowanych: 0");
    EXPECT_HAS(w.out, "  Nowych łącznie: 2, starych łącznie: 0, odrzutow łącznie: 0, "
                      "zaktualizowanych łącznie: 0");
    EXPECT_HAS(w.out, "Stany magazynowe...");
    EXPECT_HAS(w.out, "  Nowych: 3, starych: 0, odrzucono: 0, zaktualizowanych: 0, pominięto: 0");
    EXPECT_HAS(w.log, "DOD: Młotek stalowy mlotek-1");
    EXPECT_HAS(w.log, fmt::format("DOD: {}/", mlotek));
    EXPECT_HAS(w.log, "/mlotek-1/10/2");

    // The dictionary of warehouses: the active ones, upper case, with their symbols.
    EXPECT_EQ(liczba("select count(*) from SLOWNIK where IDTYPU = 18"), 2);
    EXPECT_EQ(wartosc("select INFOSTRING from SLOWNIK where NAZWA = 'MAGAZYN GŁÓWNY'").asString(),
              "MAG1");
    EXPECT_EQ(wartosc("select INFOSTRING from SLOWNIK where NAZWA = 'HURTOWNIA'").asString(),
              "MAG2");

    // Goods with what Optima holds.
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 2);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 42 and IDSYSTEMOUT = 2 and "
                     "WERSJAZRODLA = 1"),
              2);
    EXPECT_EQ(wartosc("select NAZWA from TOWARY where INDEKS = 'MLOTEK-1'").asString(),
              "Młotek stalowy");
    EXPECT_EQ(wartosc("select NUMERDOK from TOWARY where INDEKS = 'MLOTEK-1'").asString(),
              "MLOTEK-1");
    EXPECT_EQ(wartosc("select KOD from TOWARY where INDEKS = 'MLOTEK-1'").asString(),
              "5901234123457");
    EXPECT_EQ(wartosc("select KODTOWARU from TOWARY where INDEKS = 'MLOTEK-1'").asString(),
              "KAT-7");
    EXPECT_EQ(wartosc("select GRUPA from TOWARY where INDEKS = 'MLOTEK-1'").asString(),
              "NARZĘDZIA");
    EXPECT_EQ(wartosc("select VAT from TOWARY where INDEKS = 'MLOTEK-1'").asString(), "23 %");
    EXPECT_EQ(wartosc("select VAT from TOWARY where INDEKS = 'WKR'").asString(), "7,5 %");
    EXPECT_EQ(wartosc("select JM from TOWARY where INDEKS = 'WKR'").asString(), "kpl.");
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'MLOTEK-1'").asFloat(), 15);
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'WKR'").asFloat(), 7);
    EXPECT_DOUBLE_EQ(wartosc("select STANMIN from TOWARY where INDEKS = 'MLOTEK-1'").asFloat(), 2);
    EXPECT_DOUBLE_EQ(wartosc("select MASA from TOWARY where INDEKS = 'MLOTEK-1'").asFloat(), 0.75);

    // Prices: net, in PLN, only those the configuration imports.
    EXPECT_DOUBLE_EQ(cena("MLOTEK-1", 0), 49.99);
    EXPECT_DOUBLE_EQ(cena("MLOTEK-1", 1), 40.00);
    EXPECT_DOUBLE_EQ(cena("MLOTEK-1", 5), 45.00);
    EXPECT_DOUBLE_EQ(cena("WKR", 0), 200.00);
    EXPECT_DOUBLE_EQ(cena("WKR", 1), 78.14); // 4.2 x 20 / 1.075, rounded
    EXPECT_DOUBLE_EQ(cena("WKR", 5), 0);     // no purchase price in Optima
    EXPECT_EQ(liczba("select count(*) from TOWARYCENY"), 6);

    // Stock of the two active warehouses only.
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 3);
    EXPECT_DOUBLE_EQ(stan("MLOTEK-1", "MAG1"), 10);
    EXPECT_DOUBLE_EQ(stan("MLOTEK-1", "MAG2"), 5);
    EXPECT_DOUBLE_EQ(stan("WKR", "MAG1"), 7);

    // The same Optima again: every object unchanged.
    w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 2, odrzutow: 0, zaktualizowanych: 0");
    EXPECT_HAS(w.out, "  Nowych: 0, starych: 3, odrzucono: 0, zaktualizowanych: 0, pominięto: 0");
    EXPECT_EQ(liczba("select count(*) from SLOWNIK where IDTYPU = 18"), 2);
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 2);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP"), 2);

    // Stock less reservations: one stock row and one goods item change.
    konfiguracja(kImportTowarow | kImportStanow | kBezRezerwacji,
                 "C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3");
    w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 1, odrzutow: 0, zaktualizowanych: 1");
    EXPECT_HAS(w.out, "  Nowych: 0, starych: 2, odrzucono: 0, zaktualizowanych: 1, pominięto: 0");
    EXPECT_HAS(w.log, "AKT: Młotek stalowy mlotek-1");
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'MLOTEK-1'").asFloat(), 12);
    EXPECT_DOUBLE_EQ(stan("MLOTEK-1", "MAG1"), 7);
}

TEST_F(GoodsRun, TheArchiveOptionDecidesWhatBecomesOfTheArchiveMarker) {
    OptimaBuilder b(optima);
    b.towar({{"Twr_Kod", "A"}, {"Twr_NieAktywny", 1}, {"Twr_Opis", "Opis towaru A"}});
    b.towar({{"Twr_Kod", "B"}, {"Twr_NieAktywny", 0}});
    // The goods flags come from bits 15 to 18: commercial and service goods here.
    const int opcje = kImportTowarow | (1 << 15) | (1 << 17);
    auto arc = [this](const char* indeks) {
        return liczba(fmt::format("select ARC from TOWARY where INDEKS = '{}'", indeks));
    };

    konfiguracja(opcje, "C_TOWARY_SYNC_ARCH=1,C_OPIS_TOWARU_DO=0");
    Wynik w = uruchom(502);
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_EQ(arc("A"), 1); // archived because Optima has it inactive
    EXPECT_EQ(arc("B"), 0); // left alone, and a new item is not archived
    EXPECT_EQ(wartosc("select MODYFIKATOR from TOWARY where INDEKS = 'A'").asString(),
              "Opis towaru A");
    EXPECT_EQ(liczba("select HANDLOWY + 10 * PROMOCYJNY + 100 * SERWISOWY + 1000 * PRODUKCYJNY "
                     "from TOWARY where INDEKS = 'B'"),
              101);

    nemro.sql("update TOWARY set ARC = 1 where INDEKS = 'B'"); // archived in Nemro
    konfiguracja(opcje, "C_TOWARY_SYNC_ARCH=0,C_OPIS_TOWARU_DO=0");
    w = uruchom(502);
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 2, odrzutow: 0, zaktualizowanych: 0");
    EXPECT_EQ(arc("A"), 1);
    EXPECT_EQ(arc("B"), 1);

    konfiguracja(opcje, "C_TOWARY_SYNC_ARCH=2,C_OPIS_TOWARU_DO=0");
    w = uruchom(502);
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 1, odrzutow: 0, zaktualizowanych: 1");
    EXPECT_EQ(arc("A"), 1);
    EXPECT_EQ(arc("B"), 0); // follows Optima both ways

    konfiguracja(opcje, "C_TOWARY_SYNC_ARCH=5,C_OPIS_TOWARU_DO=0");
    w = uruchom(502);
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 1, odrzutow: 0, zaktualizowanych: 1");
    EXPECT_EQ(arc("A"), 0); // any other option takes everything out of the archive
    EXPECT_EQ(arc("B"), 0);
}

TEST_F(GoodsRun, BeforeHooksThatSkipLeaveTheGoodsAndTheStockUnread) {
    OptimaBuilder b(optima);
    int m = b.magazyn();
    b.ilosc(b.towar(), m, 3);
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_TOWARY', 1)");
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_STANYMAG', 3)");
    konfiguracja(kImportTowarow | kImportStanow, "");

    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_LACKS(w.out, "Import towarów...");
    EXPECT_LACKS(w.out, "Stany magazynowe...");
    // The goods stage ends at once; the stock stage still closes with its after hook and a
    // summary of zeros.
    EXPECT_HAS(w.out, "Before: 3 \nAfter: 0 \n  Nowych: 0, starych: 0, odrzucono: 0, "
                      "zaktualizowanych: 0, pominięto: 0\n  0 dokumentów/s\n");
    auto wywolania = [this](const char* nazwa) {
        return liczba(
            fmt::format("select count(*) from HOOKI_WYWOLANIA where NAZWA = '{}'", nazwa));
    };
    EXPECT_EQ(wywolania("SP_ON_AFTER_I_TOWARY"), 0);
    EXPECT_EQ(wywolania("SP_ON_AFTER_I_STANYMAG"), 1);
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 0);
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 0);
}

TEST_F(GoodsRun, AGoodsOnlyRunTakesItsQuantitiesFromTheSelectedWarehousesWithoutWritingThem) {
    OptimaBuilder b(optima);
    int m1 = b.magazyn({{"Mag_Symbol", "MAG1"}});
    int m2 = b.magazyn({{"Mag_Symbol", "MAG2"}});
    int t = b.towar({{"Twr_Kod", "T1"}});
    b.ilosc(t, m1, 10);
    b.ilosc(t, m2, 5);
    konfiguracja(kImportTowarow | kImportStanow, "", "mag2");

    Wynik w = uruchom(502);
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_LACKS(w.err, "error: ");
    EXPECT_LACKS(w.out, "Import magazynów...");
    EXPECT_LACKS(w.out, "Stany magazynowe...");
    EXPECT_LACKS(w.out, "== stage");
    EXPECT_HAS(w.out, "  Nowych łącznie: 1, starych łącznie: 0");
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'T1'").asFloat(), 5);
    EXPECT_EQ(liczba("select count(*) from SLOWNIK"), 0);
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 0);
    EXPECT_EQ(liczba("select count(*) from TOWARYCENY"), 0); // no price is configured
}

TEST_F(GoodsRun, WithoutAnActiveWarehouseGoodsHaveNoStockAndTheStockStageReadsNothing) {
    OptimaBuilder b(optima);
    int m = b.magazyn({{"Mag_NieAktywny", 1}});
    int t = b.towar({{"Twr_Kod", "T1"}});
    b.ilosc(t, m, 4);
    konfiguracja(kImportTowarow | kImportStanow, "");

    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_LACKS(w.err, "error: ");
    EXPECT_HAS(w.out, "Stany: 0 : \n");
    EXPECT_HAS(w.out, "  Nowych łącznie: 1, starych łącznie: 0");
    EXPECT_HAS(w.out, "  brak magazynów - brak stanów do importu");
    EXPECT_HAS(w.out, "  Nowych: 0, starych: 0, odrzucono: 0, zaktualizowanych: 0, pominięto: 0");
    EXPECT_HAS(w.out, "Cały import zakończony pomyślnie!");
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'T1'").asFloat(), 0);
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 0);
}

TEST_F(GoodsRun, GoodsComeInPagesOfTenThousand) {
    towaryHurtem(1, 10000);
    konfiguracja(kImportTowarow, "");
    Wynik w = uruchom(502);
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_EQ(ile(w.out, "    rekordów: 10000\n"), 1u) << w.out;
    EXPECT_EQ(ile(w.out, "    rekordów: 0\n"), 1u) << w.out; // the second page is empty
    EXPECT_HAS(w.out, "  Nowych łącznie: 10000, starych łącznie: 0, odrzutow łącznie: 0, "
                      "zaktualizowanych łącznie: 0");

    towaryHurtem(10001, 10001);
    w = uruchom(502);
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_EQ(ile(w.out, "    rekordów: 10000\n"), 1u) << w.out;
    EXPECT_EQ(ile(w.out, "    rekordów: 1\n"), 1u) << w.out;
    EXPECT_HAS(w.out, "    Nowych: 0, starych: 10000, odrzutow: 0, zaktualizowanych: 0\n");
    EXPECT_HAS(w.out, "    Nowych: 1, starych: 0, odrzutow: 0, zaktualizowanych: 0\n");
    EXPECT_HAS(w.out, "  Nowych łącznie: 1, starych łącznie: 10000, odrzutow łącznie: 0, "
                      "zaktualizowanych łącznie: 0");
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 10001);
    EXPECT_EQ(wartosc("select NAZWA from TOWARY where INDEKS = 'G10001'").asString(),
              "Towar 10001");
}

TEST_F(GoodsRun, ASelectedWarehouseThatIsNotActiveStopsTheRun) {
    OptimaBuilder b(optima);
    int m1 = b.magazyn({{"Mag_Symbol", "MAG1"}, {"Mag_Nazwa", "Pierwszy"}});
    int m2 = b.magazyn({{"Mag_Symbol", "MAG 2"}, {"Mag_Nazwa", "Drugi"}});
    b.magazyn({{"Mag_Symbol", "MAG3"}, {"Mag_Nazwa", "Zamknięty"}, {"Mag_NieAktywny", 1}});
    int m4 = b.magazyn({{"Mag_Symbol", "MAG4"}, {"Mag_Nazwa", "Czwarty"}});
    int t = b.towar({{"Twr_Kod", "T1"}});
    b.ilosc(t, m1, 1);
    b.ilosc(t, m2, 2);
    b.ilosc(t, m4, 4);
    konfiguracja(kImportTowarow | kImportStanow, "", "mag1, \"MAG 2\" MAG3");

    Wynik w = uruchom();
    EXPECT_EQ(w.kod, 1) << w.out << w.err;
    EXPECT_HAS(w.out, "Nie odnaleziono wszystkich wybranych magazynów\n"
                      "Być może jeden z podanych magazynów jest nieaktywny - taki magazyn należy "
                      "wyłączyć z importu\n");
    EXPECT_HAS(w.out, "IMPORT PRZERWANY!");
    EXPECT_LACKS(w.out, "Stany: ");
    EXPECT_LACKS(w.out, "Import towarów...");
    // The selected active warehouses are in the dictionary all the same.
    EXPECT_EQ(liczba("select count(*) from SLOWNIK where IDTYPU = 18"), 2);
    EXPECT_EQ(liczba("select count(*) from SLOWNIK where INFOSTRING = 'MAG 2'"), 1);
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 0);

    konfiguracja(kImportTowarow | kImportStanow, "", "mag1, \"MAG 2\"");
    w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.out, "Stany: 2 : Drugi,Pierwszy\n");
    EXPECT_DOUBLE_EQ(wartosc("select ILOSC from TOWARY where INDEKS = 'T1'").asFloat(), 3);
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 2);
    EXPECT_EQ(liczba("select count(*) from SLOWNIK where IDTYPU = 18"), 2);
}

TEST_F(GoodsRun, GoodsWithAnotherItemsCatalogueIndexAreRejectedWithTheirText) {
    OptimaBuilder b(optima);
    b.towar({{"Twr_Kod", "abc"}, {"Twr_Nazwa", "Pierwszy"}});
    b.towar({{"Twr_Kod", "ABC"}, {"Twr_Nazwa", "Drugi"}});
    konfiguracja(kImportTowarow, "");

    Wynik w = uruchom(502);
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    int id = liczba("select IDTOWARU from TOWARY where NAZWA = 'Pierwszy'");
    EXPECT_HAS(w.out, fmt::format("ODRZUT: Towar \"Drugi\" z magazynu \"\" ma taki sam indeks "
                                  "katalogowy \"ABC\"jak towar Nemro o id:{} który odpowiada "
                                  "innemu towarowi w Optimie\n",
                                  id));
    EXPECT_HAS(w.out, "    Nowych: 1, starych: 0, odrzutow: 1, zaktualizowanych: 0");
    EXPECT_HAS(w.log, "TW ODR: Drugi ABC");
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 1);
}

TEST_F(GoodsRun, TheStockStageImportsEachMissingGoodsItemOnce) {
    OptimaBuilder b(optima);
    int m1 = b.magazyn({{"Mag_Symbol", "MAG1"}});
    int m2 = b.magazyn({{"Mag_Symbol", "MAG2"}});
    int jeden = b.towar({{"Twr_Kod", "TW1"}, {"Twr_Nazwa", "Jeden"}});
    int x1 = b.towar({{"Twr_Kod", "x"}, {"Twr_Nazwa", "Śruba"}});
    int x2 = b.towar({{"Twr_Kod", "X"}, {"Twr_Nazwa", "Śruba"}});
    b.ilosc(jeden, m1, 1);
    b.ilosc(jeden, m2, 2);
    b.ilosc(x1, m1, 4);
    b.ilosc(x2, m1, 6);
    konfiguracja(kImportStanow, ""); // goods are not imported on their own

    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_LACKS(w.out, "Import towarów...");
    EXPECT_EQ(ile(w.log, "Jeden TW1"), 1u) << w.log;
    EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 42"), 2);
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 3);
    EXPECT_DOUBLE_EQ(stan("TW1", "MAG1"), 1);
    EXPECT_DOUBLE_EQ(stan("TW1", "MAG2"), 2);

    // Of the two goods that share one short name, the one that came second has its stock
    // rejected rather than written over the other's.
    int wzietyZOptimy = liczba("select I.IDOUT from IMPEKSP I join TOWARY T on T.IDTOWARU = "
                               "I.IDLICZ where T.INDEKS = 'X'");
    ASSERT_TRUE(wzietyZOptimy == x1 || wzietyZOptimy == x2) << wzietyZOptimy;
    int idX = liczba("select IDTOWARU from TOWARY where INDEKS = 'X'");
    EXPECT_DOUBLE_EQ(stan("X", "MAG1"), wzietyZOptimy == x1 ? 4 : 6);
    EXPECT_HAS(w.out, fmt::format("ODRZUT: Towar \"Śruba\" z magazynu \"MAG1\" ma taki sam kod "
                                  "towaru \"{}\"jak towar Nemro o id:{} który odpowiada innemu "
                                  "towarowi w WfMag\n",
                                  wzietyZOptimy == x1 ? "X" : "x", idX));
    EXPECT_HAS(w.out, "  Nowych: 3, starych: 0, odrzucono: 1, zaktualizowanych: 0, pominięto: 0");
}

// A goods item imported on the spot shares the stock stage's transaction: its failure takes the
// stock rows and the goods sent since the last commit with it, and the run stops there.
TEST_F(GoodsRun, AGoodsItemFailingOnTheSpotUndoesTheStockStagesUncommittedRows) {
    OptimaBuilder b(optima);
    int mag = b.magazyn({{"Mag_Symbol", "MAG1"}});
    int ostatni = 0;
    for (const char* kod : {"TW1", "TW2", "TW3"}) {
        ostatni = b.towar({{"Twr_Kod", kod}, {"Twr_Nazwa", kod}});
        b.ilosc(ostatni, mag, 1);
    }
    nemro.sql("CREATE TRIGGER TOWARY_TEST FOR TOWARY BEFORE INSERT AS BEGIN IF (NEW.INDEKS = "
              "'TW3') THEN EXCEPTION EX_NEMRO 'Towar zatrzymany przez test'; END");
    konfiguracja(kImportStanow, "");

    Wynik w = uruchom();
    EXPECT_EQ(w.kod, 1) << w.out << w.err;
    EXPECT_HAS(w.err, "error: Wyjątek(1): 0 - ");
    EXPECT_HAS(w.err, "Towar zatrzymany przez test");
    // The detailed log names the row and the procedure the failure met.
    EXPECT_HAS(w.log, fmt::format("\r\nTW3\r\nWiersz Optimy: id {}, numer TW3; procedura "
                                  "SP_IMPORTUJTOWAR\r\n",
                                  ostatni));
    // The rows before the failing one did reach Nemro, inside the transaction that was undone.
    EXPECT_HAS(w.log, "DOD: TW1 TW1");
    EXPECT_HAS(w.log, "DOD: TW2 TW2");
    EXPECT_LACKS(w.out, "  Nowych: ");
    EXPECT_HAS(w.out, "IMPORT PRZERWANY!");
    EXPECT_EQ(liczba("select count(*) from STANYMAG"), 0);
    EXPECT_EQ(liczba("select count(*) from TOWARY"), 0);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP"), 0);
}

} // namespace

// Where one source row has several links to goods (a link added by hand, a goods item removed
// since), the goods and stock procedures take the oldest link whose goods item still exists,
// whatever the goods ids; and a goods item of nobody's with the same catalogue index is taken
// over only when no link is found.
TEST(GoodsProcedures, TheOldestLinkWhoseGoodsItemExistsCounts) {
    zem::fb::Database db;
    db.databaseName = freshNemroDatabase();
    db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
    db.connect();
    zem::fb::Transaction tr(db, "T");
    tr.start();
    zem::fb::Statement q(db, tr);
    auto sql = [&](const std::string& s) {
        q.setSql(s);
        q.execute();
    };
    sql("insert into SLOWNIK (IDSLOWNIKA, IDTYPU, NAZWA, AKTYWNY) values (900, 18, 'M', 1)");
    for (int id : {501, 502, 503})
        sql(fmt::format("insert into TOWARY (IDTOWARU, INDEKS, NAZWA) values ({0}, 'I{0}', 'x')",
                        id));
    // Source row 7: the oldest link names a goods item that is gone, the next one 503, the
    // newest 502. Source row 8 has no link.
    const std::array<std::array<int, 2>, 3> linki{{{10, 499}, {11, 503}, {12, 502}}};
    for (const auto& [imp, licz] : linki)
        sql(fmt::format("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, "
                        "IDSYSTEMOUT, WERSJAZRODLA) values ({}, {}, '7', 42, 42, 2, 1)",
                        imp, licz));

    zem::fb::StoredProc stan(db, tr, "SP_IMPORTUJSTANYMAG2");
    struct Przypadek {
        const char* idZew;
        const char* skrot;
        int oczekiwanyTowar;
    };
    for (const Przypadek& p : {Przypadek{"7", "I999", 503}, Przypadek{"8", "I501", 501}}) {
        const std::vector<Value> we = {2,  1,   42,  42,  p.idZew, "N", 1, p.skrot,
                                       -1, 900, 5.0, 0.0, "",      0,   0};
        for (size_t i = 0; i < we.size(); ++i) stan.setInput(i, we[i]);
        stan.execute();
        EXPECT_EQ(stan.output("OIDTOWAR").asInt(), p.oczekiwanyTowar) << p.idZew;
        EXPECT_EQ(stan.output("OAKCJA").asInt(), 0) << p.idZew;
        stan.close();
    }

    zem::fb::StoredProc towar(db, tr, "SP_IMPORTUJTOWAR");
    for (size_t i = 0; i < towar.inputCount(); ++i) towar.setInput(i, 0);
    towar.setInput("AIDSYSTEM", 2);
    towar.setInput("AIDTABELITOWARY", 42);
    towar.setInput("AIDTABELITOWARYZEW", 42);
    towar.setInput("AWERSJAZRODLA", 1);
    towar.setInput("AIDTOWARZEW", "7");
    towar.setInput("ASKROTNAZWY", "I503");
    towar.setInput("AARC", -1);
    towar.execute();
    EXPECT_EQ(towar.output("OIDTOWAR").asInt(), 503);
    EXPECT_EQ(towar.output("OAKCJA").asInt(), 2);
    towar.close();
    // Its own catalogue index is no conflict; another item's is, once the row has a link.
    towar.setInput("ASKROTNAZWY", "I502");
    towar.execute();
    EXPECT_EQ(towar.output("OIDTOWAR").asInt(), 502);
    EXPECT_EQ(towar.output("OAKCJA").asInt(), 3);
    tr.rollback();
}
