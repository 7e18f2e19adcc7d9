// Sales documents end to end: invoice headers, lines, payments, the payment check and the
// removal of deleted and changed invoices, through zemctl on a Nemro database behind the
// Firebird server and the PostgreSQL stand-in for Optima.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ImportFixture.h"
#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "platform/base/Cp1250.h"
#include "platform/firebird/Firebird.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;
using Row = OptimaBuilder::Row;

namespace {

int ile(const std::string& s, const std::string& t) {
    int n = 0;
    for (auto at = s.find(t); at != std::string::npos; at = s.find(t, at + t.size())) ++n;
    return n;
}

Value dzien(double przesuniecie) {
    return Value::dateTime(OptimaBuilder::today().asDateTime() + przesuniecie);
}

class ImportFaktur : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi-faktury");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        // The reference database holds the operators too, so it serves as both data sources.
        nemro.sql(
            "insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, "
            "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, NAZWASKROTKON, "
            "INFOBLOB) values (1, 'test', :S, :K, :L, :H, 1, :O, :D, -1, 1, 3, 'DETAL', '')",
            {o.dataSource, o.dataSource, o.user, o.password, kFaktury | kTypFpf, logi});
    }

    // Runs the worker in the given mode; the run log of the run is kept in dziennik.
    Proces uruchom(const std::string& tryb = "510") {
        for (const auto& e : fs::directory_iterator(logi)) fs::remove(e.path());
        Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode", tryb,
                  "--worker", sciezkaWorkera()});
        p.czekaj(std::chrono::seconds(900));
        dziennik.clear();
        for (const auto& e : fs::directory_iterator(logi)) {
            std::string nazwa = e.path().filename().string();
            if (nazwa.rfind("optima_", 0) != 0 || zawiera(nazwa, "PRACUJE")) continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            dziennik = zem::cp1250ToUtf8(s.str());
        }
        return p;
    }

    // A column of the Nemro invoice imported from the Optima document.
    Value faktura(int trnId, const std::string& kolumna) {
        return wartosc(fmt::format("select F.{} from FAKHEAD F join IMPEKSP IE on IE.IDLICZ = "
                                   "F.IDFAKTURY and IE.IDTABELI = 4 where IE.IDOUT = '{}'",
                                   kolumna, trnId));
    }
    // A column of the Nemro line imported from the Optima line.
    Value pozycja(int treId, const std::string& kolumna) {
        return wartosc(fmt::format("select D.{} from FAKDETAIL D join IMPEKSP IE on IE.IDLICZ = "
                                   "D.IDPOZYCJI and IE.IDTABELI = 3 where IE.IDOUT = '{}'",
                                   kolumna, treId));
    }
    Value wplata(const std::string& brkId, const std::string& kolumna) {
        return wartosc(fmt::format("select W.{} from FAKWPLATY W join IMPEKSP IE on IE.IDLICZ = "
                                   "W.IDWPLATY and IE.IDTABELI = 5 where IE.IDOUT = '{}'",
                                   kolumna, brkId));
    }
    int zmapowany(int tabela, int idOptima) {
        return liczba(
            fmt::format("select max(IDLICZ) from IMPEKSP where IDTABELI = {} and IDOUT = '{}'",
                        tabela, idOptima));
    }

    // A Nemro contractor that Optima does not know (the default contractor of receipts).
    int kontrahentNemro(const std::string& skrot) {
        int id = ++nastepnyId;
        nemro.sql("insert into KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA) values (:I, :S, :N)",
                  {id, skrot, skrot + " sp. z o.o."});
        return id;
    }
    // Goods and contractors are in Optima only: the invoice stages import them on the spot.
    int kontrahent(OptimaBuilder& b, const std::string& kod) {
        return b.kontrahent({{"Knt_Kod", kod}});
    }
    int towar(OptimaBuilder& b) { return b.towar(); }

    // Bank events and records, for settlements the builder does not make.
    int zdarzenie(OptimaBuilder& b, int trnId, const Row& r = {}) {
        return b.insert("CDN.BnkZdarzenia", "BZd_BZdID",
                        {{"BZd_TypDokumentuKB", 1},
                         {"BZd_DokumentTyp", 1},
                         {"BZd_DokumentID", trnId},
                         {"BZd_Kierunek", nullptr},
                         {"BZd_DataRoz", OptimaBuilder::today()}},
                        r);
    }
    int zapis(OptimaBuilder& b, const std::string& numer, const Row& r = {}) {
        return b.insert("CDN.BnkZapisy", "BZp_BZpID",
                        {{"BZp_TypDokumentuKB", 2},
                         {"BZp_Typ", 1},
                         {"BZp_NumerNr", 1},
                         {"BZp_NumerPelny", numer},
                         {"BZp_Opis", ""},
                         {"BZp_DataRoz", OptimaBuilder::today()}},
                        r);
    }
    int rozliczenie(OptimaBuilder& b, int lTyp, int lId, int pTyp, int pId, double kwota) {
        return b.insert("CDN.BnkRozKwoty", "BRK_BRKID",
                        {{"BRK_LDokTyp", lTyp},
                         {"BRK_LDokID", lId},
                         {"BRK_PDokTyp", pTyp},
                         {"BRK_PDokID", pId},
                         {"BRK_KwotaSysL", kwota},
                         {"BRK_KwotaSysP", kwota},
                         {"BRK_DATADOK", OptimaBuilder::today()}},
                        {});
    }
    void optimaSql(const std::string& sql, const std::vector<Value>& params = {}) {
        zem::odbc::Statement q(optima);
        q.setSql(sql);
        for (size_t i = 0; i < params.size(); ++i) q.setParam(q.paramNames()[i], params[i]);
        q.execute();
    }
    void opcje(const std::string& zmiana) { nemro.sql("update KONFIMPORT set " + zmiana); }

    std::string dziennik;
    int nastepnyId = 900000;
};

} // namespace

TEST_F(ImportFaktur, AMonthOfDocumentsWithLinesAndPaymentsAndASecondRunFindsAllUnchanged) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int przelew = b.formaPlatnosci({{"FPl_Nazwa", "przelew"}, {"FPl_Typ", 2}});
    int inna = b.formaPlatnosci({{"FPl_Nazwa", "bon"}, {"FPl_Typ", 5}});
    int ope = b.operatorOptimy({{"Ope_Kod", "JKOW"}, {"Ope_Nazwisko", "Kowalski"}});
    int alfa = kontrahent(b, "ALFA");
    int twr = towar(b);
    kontrahentNemro("DETAL");
    Row naglowek = {{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}};
    auto dok = [&](Row r) {
        Row d = naglowek;
        for (auto& [k, v] : r) d[k] = v;
        return b.dokument(d);
    };
    auto poz = [&](int trn, Row r) {
        Row d = {{"TrE_TwrId", twr}};
        for (auto& [k, v] : r) d[k] = v;
        return b.pozycja(trn, d);
    };

    // Dated before the import-since date: not read, but their settlements are.
    int stara = dok({{"TrN_DataDok", dzien(-40)}});
    // An invoice with a document discount, a party, a receiver and an operator.
    int fs1 = dok({{"TrN_NumerPelny", "FS 1/2024"},  {"TrN_OdbID", alfa},
                   {"TrN_FPlId", przelew},           {"TrN_Rabat", 5.0},
                   {"TrN_RazemNetto", 95.0},         {"TrN_RazemVAT", 21.85},
                   {"TrN_PodUlica", "Polna"},        {"TrN_PodNrDomu", "5"},
                   {"TrN_PodNrLokalu", "2"},         {"TrN_PodNipKraj", "PL"},
                   {"TrN_PodNipE", "583'000'00'01"}, {"TrN_OpeZalID", ope},
                   {"TrN_OdbNazwa1", "Odbiorca"},    {"TrN_OdbMiasto", "Gdańsk"},
                   {"TrN_OdbNrDomu", "7"},           {"TrN_OdbNrLokalu", "3"},
                   {"TrN_Odebral", "jan żak"},       {"TrN_Opis", "uwagi"},
                   {"TrN_NrKSeF", "KSEF-1"},         {"TrN_NumerObcy", "OBCY/1"}});
    int fs1poz = poz(fs1, {{"TrE_Cena0", 10.0},
                           {"TrE_CenaT", 9.5},
                           {"TrE_Ilosc", 10.0},
                           {"TrE_IloscJMKW", 10.0},
                           {"TrE_WartoscNetto", 95.0},
                           {"TrE_Jm", "szt.ł"},
                           {"TrE_TwrOpis", std::string(600, 'o')}});
    // A purchase invoice in euro with a gross line.
    int fz = dok({{"TrN_TypDokumentu", 301}, {"TrN_Rodzaj", 301000}, {"TrN_Waluta", "EUR"}});
    int fzpoz = poz(fz, {{"TrE_TYPNB", 2},
                         {"TrE_Waluta", "EUR"},
                         {"TrE_KursL", 4.5},
                         {"TrE_Cena0", 123.0},
                         {"TrE_CenaT", 492.0},
                         {"TrE_Ilosc", 2.0},
                         {"TrE_Stawka", 23.0}});
    int fpf = dok({{"TrN_TypDokumentu", 320}, {"TrN_Rodzaj", 320000}, {"TrN_FPlId", inna}});
    poz(fpf, {});
    int fpfAnul = dok({{"TrN_TypDokumentu", 320}, {"TrN_Rodzaj", 320000}, {"TrN_Anulowany", 1}});
    int zal = dok({{"TrN_Rodzaj", 302200}});
    int zalpoz = poz(zal, {{"TrE_Ilosc", 0.0}, {"TrE_WartoscNetto", 50.0}});
    int kor = dok({{"TrN_Rodzaj", 302002}, {"TrN_ZwrId", fs1}});
    int korpoz =
        poz(kor,
            {{"TrE_Ilosc", -1.0}, {"TrE_IloscJMKW", 2.0}, {"TrE_Cena0", 10.0}, {"TrE_CenaT", 9.0}});
    int k11 = dok({{"TrN_Rodzaj", 302011}});
    int k11poz = poz(k11, {{"TrE_Ilosc", 3.0}, {"TrE_Cena0", 10.0}, {"TrE_CenaT", 10.0}});
    // A receipt of a walk-in customer, and one that became an invoice.
    int pa1 = dok({{"TrN_TypDokumentu", 305}, {"TrN_PodID", nullptr}});
    poz(pa1, {});
    int fs2 = dok({});
    poz(fs2, {});
    int pa2 = dok({{"TrN_TypDokumentu", 305}, {"TrN_FaId", fs2}});
    poz(pa2, {});
    int bufor = dok({{"TrN_Bufor", 1}});
    // A party that is not a contractor, and goods that nobody knows.
    int inny = dok({{"TrN_PodmiotTyp", 2}, {"TrN_PodID", 77}});
    poz(inny, {});
    int brt = dok({});
    poz(brt, {{"TrE_TwrId", 99999}});
    int niezgodna = dok({});

    // Settlements: a bank record on either side of the settlement, a compensation of two
    // documents without a bank record, a direction for the purchase invoice, the receipt's,
    // one of an invoice not read in this run, and one dated before the import-since date.
    int w1 = b.wplata(fs1, 60, {}, {{"BZp_Typ", 2}, {"BZp_NumerPelny", "BP 1/2024"}});
    int w2 =
        rozliczenie(b, 2, zapis(b, "KP 2/2024", {{"BZp_NumerNr", 2}}), 1, zdarzenie(b, fs1), 40);
    int w3 = rozliczenie(b, 1, zdarzenie(b, fs1), 1, zdarzenie(b, kor, {{"BZd_Kierunek", -1}}), 10);
    int w4 = b.wplata(fz, 100, {{"BZd_Kierunek", -1}});
    int w5 = b.wplata(fz, 20, {{"BZd_Kierunek", 1}});
    int w6 = b.wplata(pa2, 25);
    b.wplata(stara, 30, {}, {{"BZp_NumerPelny", "KP 7/2024"}});
    b.wplata(niezgodna, 40, {}, {{"BZp_DataRoz", dzien(-40)}}, {{"BRK_DATADOK", dzien(-40)}});

    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string out = p.out();
    for (const char* linia : {
             "Rozpoczynam usuwanie faktur dla usuniętych kontrahentów",
             "Usuwanie zakończone, usunięto: 0 faktur",
             "Nowych: 11, starych (bez zmian): 0, zaktualizowanych: 0, brak kontrahenta: 1, "
             "nieobsługiwany typ: 0",
             "  Nowych: 8, zaktualizowanych: 0, starych :0, brak nagłówka: 1, brak towaru: 1",
             "Nowych: 7, zaktualizowanych: 0, starych :0, bez nagłówka: 1",
             "ODRZUT: Brak kontrahenta: FA/",
             " (Nabywca; -1; 77 )",
             "ODRZUT: fak poz BRT: FA/",
             "ODRZUT: Brak faktury: KP 7/2024/wpłata: 30,00 zł",
             "Niezgodność sumy wpłat do faktury: FA/",
             "Usunięto: 0",
         })
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    EXPECT_EQ(ile(out, "Niezgodność sumy wpłat"), 1) << out;
    EXPECT_FALSE(zawiera(out, "Brak kontrahenta dla paragonów")) << out;

    // Headers.
    EXPECT_EQ(liczba("select count(*) from FAKHEAD"), 11);
    for (int nieczytany : {stara, pa2, bufor, inny})
        EXPECT_EQ(zmapowany(4, nieczytany), 0) << nieczytany;
    EXPECT_EQ(faktura(fs1, "NUMER_STR").asString(), "FS 1/2024");
    EXPECT_EQ(faktura(fs1, "IDKONTRAHENTA").asInt(), zmapowany(25, alfa));
    EXPECT_EQ(faktura(fs1, "IDODBIORCY").asInt(), zmapowany(25, alfa));
    EXPECT_DOUBLE_EQ(faktura(fs1, "NETTO").asFloat(), 100);
    EXPECT_DOUBLE_EQ(faktura(fs1, "RABATNETTO").asFloat(), -5);
    EXPECT_DOUBLE_EQ(faktura(fs1, "ZAOKRAGL").asFloat(), 0);
    EXPECT_DOUBLE_EQ(faktura(fs1, "VAT").asFloat(), 21.85);
    EXPECT_EQ(faktura(fs1, "RABATOPIS").asString(), "Rabat 5,00 % Waluta: PLN");
    EXPECT_EQ(faktura(fs1, "IDPLATNOSCI").asInt(), 3);
    EXPECT_EQ(faktura(fs1, "PLATNOSC").asString(), "PRZELEW");
    EXPECT_EQ(faktura(fs1, "NIP").asString(), "PL 5830000001");
    EXPECT_EQ(faktura(fs1, "ADRES").asString(), "POLNA 5/2");
    EXPECT_EQ(faktura(fs1, "ODBIORCAADRES").asString(), "GDAŃSK 7/3");
    EXPECT_EQ(faktura(fs1, "ODBIORCA").asString(), "JAN ŻAK");
    EXPECT_EQ(faktura(fs1, "SPRZEDAWCA").asString(), "Kowalski");
    EXPECT_EQ(faktura(fs1, "EXXLOGIN").asString(), "JKOW");
    EXPECT_EQ(faktura(fs1, "NUMERKSEF").asString(), "KSEF-1");
    EXPECT_EQ(faktura(fs1, "DOKUMENT").asString(), "OBCY/1");
    EXPECT_EQ(faktura(fs1, "IDODDZIALU").asInt(), 3);
    EXPECT_EQ(faktura(fs1, "EXXID").asInt(), fs1);
    EXPECT_DOUBLE_EQ(faktura(fs1, "WPLATA").asFloat(), 110);
    EXPECT_EQ(faktura(kor, "IDFAKTURYKORZEW").asString(), std::to_string(fs1));
    EXPECT_EQ(faktura(pa1, "IDKONTRAHENTA").asInt(),
              liczba("select ID from KONTRAHENT where SKROT = 'DETAL'"));
    EXPECT_DOUBLE_EQ(faktura(fs2, "WPLATA").asFloat(), 25); // the receipt's payment
    EXPECT_DOUBLE_EQ(faktura(niezgodna, "WPLATA").asFloat(), 40);
    EXPECT_EQ(faktura(fz, "RABATOPIS").asString(), "Waluta: EUR");
    struct Typ {
        int trn, typ, rodzaj, platnosc, anulowany;
    };
    for (const auto& t : {Typ{fs1, 2, 0, 3, 0}, Typ{fz, 1, 0, 0, 0}, Typ{fpf, 2, 3, 0, 0},
                          Typ{fpfAnul, 3, 0, 0, 1}, Typ{zal, 2, 1, 0, 0}, Typ{pa1, 2, 0, 0, 0}}) {
        EXPECT_EQ(faktura(t.trn, "IDTYPU").asInt(), t.typ) << t.trn;
        EXPECT_EQ(faktura(t.trn, "IDRODZAJ").asInt(), t.rodzaj) << t.trn;
        EXPECT_EQ(faktura(t.trn, "IDPLATNOSCI").asInt(), t.platnosc) << t.trn;
        EXPECT_EQ(faktura(t.trn, "ANULOWANY").asInt(), t.anulowany) << t.trn;
    }
    EXPECT_EQ(faktura(fpf, "PLATNOSC").asString(), "");

    // Lines: each kind of document decides quantity and prices.
    struct Linia {
        int tre;
        double ilosc, cena, rabat;
    };
    for (const auto& l :
         {Linia{fs1poz, 10, 10, 0.5}, Linia{fzpoz, 2, 450, 50}, Linia{zalpoz, 1, 50, 0},
          Linia{korpoz, -1, -2, 0}, Linia{k11poz, 0, 0, 0}}) {
        EXPECT_DOUBLE_EQ(pozycja(l.tre, "ILOSC").asFloat(), l.ilosc) << l.tre;
        EXPECT_DOUBLE_EQ(pozycja(l.tre, "CENANETTO").asFloat(), l.cena) << l.tre;
        EXPECT_DOUBLE_EQ(pozycja(l.tre, "RABATNETTO").asFloat(), l.rabat) << l.tre;
    }
    EXPECT_EQ(pozycja(fs1poz, "IDFAKTURY").asInt(), zmapowany(4, fs1));
    EXPECT_EQ(pozycja(fs1poz, "IDTOWARU").asInt(), zmapowany(42, twr));
    EXPECT_EQ(pozycja(fs1poz, "JM").asString(), "SZT.ł");
    EXPECT_EQ(pozycja(fs1poz, "VATNAZWA").asString(), "23 %");
    EXPECT_EQ(pozycja(fs1poz, "VAT").asInt(), 23);
    EXPECT_EQ(pozycja(fs1poz, "OPIS_STR").asString(), std::string(500, 'o'));
    EXPECT_EQ(pozycja(fs1poz, "OPIS").asString(), std::string(600, 'o'));

    // Payments: sign, form and the number of the other side.
    struct Wplata {
        std::string brk;
        int faktura;
        double kwota;
        int forma;
        std::string numer;
    };
    for (const auto& w :
         {Wplata{std::to_string(w1), fs1, 60, 3, "BP 1/2024"},
          Wplata{std::to_string(w2), fs1, 40, 1, "KP 2/2024"},
          Wplata{std::to_string(w3) + "_0", fs1, 10, 7, "FA/" + std::to_string(kor) + "/2024"},
          Wplata{std::to_string(w3) + "_1", kor, -10, 7, "FS 1/2024"},
          Wplata{std::to_string(w4), fz, 100, 1, ""}, Wplata{std::to_string(w5), fz, -20, 1, ""},
          Wplata{std::to_string(w6), fs2, 25, 1, ""}}) {
        EXPECT_EQ(wplata(w.brk, "IDFAKTURY").asInt(), zmapowany(4, w.faktura)) << w.brk;
        EXPECT_DOUBLE_EQ(wplata(w.brk, "KWOTA").asFloat(), w.kwota) << w.brk;
        EXPECT_EQ(wplata(w.brk, "FORMA").asInt(), w.forma) << w.brk;
        if (!w.numer.empty()) {
            EXPECT_EQ(wplata(w.brk, "NUMER_STR").asString(), w.numer) << w.brk;
        }
    }
    EXPECT_EQ(wplata(std::to_string(w5), "IDTYPU").asInt(), 1);
    EXPECT_EQ(wplata(std::to_string(w6), "IDTYPU").asInt(), 2);

    // The detailed log names every row.
    for (const char* linia :
         {"DOD: FS 1/2024 (", "DOD: FS 1/2024 , pozycja: 1", "DOD: BP 1/2024/wpłata: 60,00 zł",
          "fak wpl BRK: KP 7/2024/wpłata: 30,00 zł"})
        EXPECT_TRUE(zawiera(dziennik, linia)) << linia << "\n" << dziennik;

    // The same Optima once more: nothing new, nothing changed.
    Proces p2 = uruchom();
    ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
    out = p2.out();
    for (const char* linia : {
             "Nowych: 0, starych (bez zmian): 11, zaktualizowanych: 0, brak kontrahenta: 1, "
             "nieobsługiwany typ: 0",
             "  Nowych: 0, zaktualizowanych: 0, starych :8, brak nagłówka: 1, brak towaru: 1",
             "Nowych: 0, zaktualizowanych: 0, starych :7, bez nagłówka: 1",
             "Usunięto: 0",
         })
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    EXPECT_TRUE(zawiera(dziennik, "STA: FS 1/2024 (")) << dziennik;
    EXPECT_EQ(liczba("select count(*) from FAKHEAD"), 11);
    EXPECT_EQ(liczba("select count(*) from FAKDETAIL"), 8);
    EXPECT_EQ(liczba("select count(*) from FAKWPLATY"), 7);
}

namespace {

std::string miesiac(double przesuniecie) {
    auto d = zem::decodeDateTime(OptimaBuilder::today().asDateTime() + przesuniecie);
    return fmt::format("{}.{:02}", d.year, d.month);
}

} // namespace

TEST_F(ImportFaktur, InvoicesGoWhenTheirDocumentIsDeletedMovedBufferedTurnedOrTheirContractorIs) {
    opcje("OKRESANALIZY = 2");
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    int beta = kontrahent(b, "BETA");
    int twr = towar(b);
    kontrahentNemro("DETAL");
    auto dok = [&](const std::string& numer, Row r) {
        Row d = {{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}, {"TrN_NumerPelny", numer}};
        for (auto& [k, v] : r) d[k] = v;
        return b.dokument(d);
    };
    int stara = dok("FS 1/S", {{"TrN_DataDok", dzien(-40)}});
    b.wplata(stara, 10, {}, {{"BZp_DataRoz", dzien(-40)}}, {{"BRK_DATADOK", dzien(-40)}});
    int betaDok = dok("FS 2/S", {{"TrN_DataDok", dzien(-40)}, {"TrN_PodID", beta}});
    int usun = dok("FS 3", {});
    b.pozycja(usun, {{"TrE_TwrId", twr}});
    b.wplata(usun, 5);
    int przenies = dok("FS 4", {});
    int bufor = dok("FS 5", {});
    int paragon = dok("PA 1", {{"TrN_TypDokumentu", 305}, {"TrN_PodID", nullptr}});
    int zostaje = dok("FS 6", {});

    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    EXPECT_TRUE(zawiera(p.out(), "Nowych: 7, starych (bez zmian): 0")) << p.out();
    EXPECT_TRUE(zawiera(p.out(), "Usunięto: 0")) << p.out();
    ASSERT_EQ(liczba("select count(*) from FAKHEAD"), 7);
    ASSERT_EQ(liczba("select count(*) from FAKDETAIL"), 1);
    int idUsun = faktura(usun, "IDFAKTURY").asInt(),
        idPrzenies = faktura(przenies, "IDFAKTURY").asInt(),
        idBufor = faktura(bufor, "IDFAKTURY").asInt(),
        idParagon = faktura(paragon, "IDFAKTURY").asInt();

    // Deleted, dated back before the import-since date, put into the buffer, and the receipt
    // turned into an invoice; the contractor of an older invoice deleted in Nemro; a payment of
    // an invoice this run does not read.
    optimaSql("DELETE FROM cdn.traelem WHERE tre_trnid = :I", {usun});
    optimaSql("DELETE FROM cdn.tranag WHERE trn_trnid = :I", {usun});
    optimaSql("UPDATE cdn.tranag SET trn_datadok = :D WHERE trn_trnid = :I",
              {dzien(-40), przenies});
    optimaSql("UPDATE cdn.tranag SET trn_bufor = 1 WHERE trn_trnid = :I", {bufor});
    int faktura2 = dok("FS 7", {});
    optimaSql("UPDATE cdn.tranag SET trn_faid = :F WHERE trn_trnid = :I", {faktura2, paragon});
    b.wplata(stara, 15);
    nemro.sql("update KONTRAHENT set USUNIETY = 1 where IDKONTRAHENTA = :I", {zmapowany(25, beta)});
    opcje("OKRESANALIZY = -1");

    Proces p2 = uruchom();
    ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
    std::string out = p2.out();
    for (const char* linia : {"Usuwanie zakończone, usunięto: 1 faktur",
                              "Nowych: 1, starych (bez zmian): 1, zaktualizowanych: 0",
                              "Nowych: 1, zaktualizowanych: 0, starych :0, bez nagłówka: 0",
                              "Wszystkie faktury i wpłaty są zgodne", "Usunięto: 4"})
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    const std::string m = miesiac(0);
    for (const auto& del : {fmt::format("DEL:  {}/{}/FS 3", m, idUsun),
                            fmt::format("DEL:  {}/{}/FS 4", m, idPrzenies),
                            fmt::format("DEL:  {}/{}/FS 5", m, idBufor),
                            fmt::format("DEL:  {}/{}/PA 1", m, idParagon)})
        EXPECT_TRUE(zawiera(dziennik, del)) << del << "\n" << dziennik;

    for (int usunieta : {usun, przenies, bufor, paragon, betaDok})
        EXPECT_EQ(zmapowany(4, usunieta), 0) << usunieta;
    for (int jest : {stara, zostaje, faktura2}) EXPECT_GT(zmapowany(4, jest), 0) << jest;
    EXPECT_EQ(liczba("select count(*) from FAKHEAD"), 3);
    // Lines and payments went with their invoices, links included.
    EXPECT_EQ(liczba("select count(*) from FAKDETAIL"), 0);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 3"), 0);
    EXPECT_EQ(liczba("select count(*) from FAKWPLATY"), 2);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 5"), 2);
    EXPECT_DOUBLE_EQ(faktura(stara, "WPLATA").asFloat(), 25);
}

TEST_F(ImportFaktur, ATerminationStopsTheRemovalsMonthWalkEvenWhenItReachesYear9999) {
    // One mistyped date stretches the removal over about 96 000 months; a termination must still
    // end the run in seconds, not after every month was compared.
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}});
    b.dokument({{"TrN_PodID", alfa},
                {"TrN_MagZrdId", mag},
                {"TrN_NumerPelny", "FS 9999"},
                {"TrN_DataDok", Value::dateTime(2958465.0)}}); // 31 December 9999

    Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode", "510",
              "--worker", sciezkaWorkera()});
    ASSERT_TRUE(p.czekajNa("Okres od:", std::chrono::seconds(300))) << p.out() << p.err();
    EXPECT_TRUE(zawiera(p.out(), "do: 9999.12")) << p.out();
    // The walk starts as the period is logged. Whether the request reaches it before its first
    // month or later, a walk that ignored it would run far past the limit below.
    p.sygnal(SIGINT);
    EXPECT_EQ(p.czekaj(std::chrono::seconds(120)), 1) << p.out() << p.err();
    EXPECT_TRUE(zawiera(p.out(), "IMPORT PRZERWANY!")) << p.out();
    EXPECT_FALSE(zawiera(p.out(), "Usunięto: ")) << p.out();
    // Both invoices stay: nothing of Optima was missing.
    EXPECT_EQ(liczba("select count(*) from FAKHEAD"), 2);
}

TEST_F(ImportFaktur, PaymentsWithoutTheHeaderStageReadTheTotalsThemselves) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    int twr = towar(b);
    int dok = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}});
    b.pozycja(dok, {{"TrE_TwrId", twr}});
    int w1 = b.wplata(dok, 10);
    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    ASSERT_DOUBLE_EQ(faktura(dok, "WPLATA").asFloat(), 10);

    // The header stage's hook skips it: no invoice mapping and no totals from it.
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_FAKHEAD', 1)");
    int w2 = b.wplata(dok, 15);
    Proces p2 = uruchom();
    ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
    std::string out = p2.out();
    EXPECT_FALSE(zawiera(out, "Rozpoczynam import nagłówków faktur...")) << out;
    for (const char* linia :
         {"Nowych: 0, starych (bez zmian): 0, zaktualizowanych: 0, brak kontrahenta: 0, "
          "nieobsługiwany typ: 0",
          "brak nagłówka: 1", "Rozpoczynam import zapisów księgowych do faktur...\n  Sumy wpłat",
          "Nowych: 1, zaktualizowanych: 1, starych :0, bez nagłówka: 0",
          "Wszystkie faktury i wpłaty są zgodne"})
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    EXPECT_DOUBLE_EQ(faktura(dok, "WPLATA").asFloat(), 25);
    EXPECT_DOUBLE_EQ(wplata(std::to_string(w1), "KWOTA").asFloat(), 10);
    EXPECT_DOUBLE_EQ(wplata(std::to_string(w2), "KWOTA").asFloat(), 15);
}

TEST_F(ImportFaktur, TheOptionsDecideWhetherReceiptsBufferedAndProformaDocumentsAreRead) {
    opcje(fmt::format("OPCJEIMPORTU = {}", kFaktury));
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    Row n = {{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}};
    b.dokument(n);
    int paragon =
        b.dokument({{"TrN_TypDokumentu", 305}, {"TrN_PodID", nullptr}, {"TrN_MagZrdId", mag}});
    Row nb = n;
    nb["TrN_Bufor"] = 1;
    nb["TrN_Rodzaj"] = 302009;
    int bufor = b.dokument(nb);
    Row nf = n;
    nf["TrN_TypDokumentu"] = 320;
    int fpf = b.dokument(nf);

    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    EXPECT_TRUE(zawiera(p.out(), "Brak kontrahenta dla paragonów (skrót: 'DETAL' )")) << p.out();
    EXPECT_TRUE(zawiera(p.out(), "Nowych: 1, starych (bez zmian): 0")) << p.out();

    kontrahentNemro("DETAL");
    opcje("INFOBLOB = 'C_FAKTURY_BUFOR=1'");
    Proces p2 = uruchom();
    ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
    std::string out = p2.out();
    EXPECT_TRUE(zawiera(out, "- dokumenty handlowe (+bufor)")) << out;
    EXPECT_FALSE(zawiera(out, "Brak kontrahenta dla paragonów")) << out;
    EXPECT_TRUE(zawiera(out, "Nowych: 2, starych (bez zmian): 1")) << out;
    EXPECT_TRUE(zawiera(out, "Usunięto: 0")) << out;
    EXPECT_GT(zmapowany(4, paragon), 0);
    // Without a discount the note follows the buffer mark after two blanks.
    EXPECT_EQ(faktura(bufor, "RABATOPIS").asString(),
              "BUFOR  Faktura końcowa do ProForma Waluta: PLN");
    EXPECT_EQ(zmapowany(4, fpf), 0);
}

namespace {

// Documents (and lines) in bulk, as the paging needs them.
void dokumenty(zem::odbc::Database& db, int ile, int kontrahent, int magazyn) {
    zem::odbc::Statement q(db);
    q.setSql(fmt::format(
        "INSERT INTO cdn.tranag (trn_typdokumentu, trn_rodzaj, trn_numernr, trn_numerpelny, "
        "trn_bufor, trn_anulowany, trn_datadok, trn_dataope, trn_termin, trn_podmiottyp, "
        "trn_podid, trn_podnazwa1, trn_odbiorcatyp, trn_razemnetto, trn_razemvat, trn_rabat, "
        "trn_waluta, trn_magzrdid) SELECT 302, 302000, g, 'FS ' || g || '/P', 0, 0, :D, :D, :D, 1, "
        "{}, 'Nabywca', 1, 0, 0, 0, '', {} FROM generate_series(1, {}) g",
        kontrahent, magazyn, ile));
    q.setParam("D", OptimaBuilder::today());
    q.execute();
}

void pozycje(zem::odbc::Database& db, int trnId, int ile, int towar) {
    zem::odbc::Statement q(db);
    q.setSql(
        fmt::format("INSERT INTO cdn.traelem (tre_trnid, tre_typdokumentu, tre_lp, tre_twrid, "
                    "tre_twrnazwa, tre_jm, tre_stawka, tre_typnb, tre_ilosc, tre_iloscjmkw, "
                    "tre_waluta, tre_cena0, tre_cenat, tre_wartoscnetto) SELECT {}, 302, g, {}, "
                    "'Pozycja', 'szt.', 23, 1, 1, 1, 'PLN', 1, 1, 1 FROM generate_series(1, {}) g",
                    trnId, towar, ile));
    q.execute();
}

} // namespace

TEST_F(ImportFaktur, HeadersComeInPagesAndAnOldServerGetsTheFirstPageOnly) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    dokumenty(optima, 10000, alfa, mag);

    // Exactly one full page: a second page is read and finds nothing.
    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string out = p.out();
    EXPECT_EQ(ile(out, "  Dokumenty\n"), 2) << out;
    EXPECT_TRUE(zawiera(out, "    Nowych: 10000, starych (bez zmian): 0")) << out;
    EXPECT_TRUE(zawiera(out, "\nNowych: 10000, starych (bez zmian): 0, zaktualizowanych: 0"))
        << out;
    EXPECT_EQ(liczba("select count(*) from FAKHEAD"), 10000);

    // A server older than version 9 reads the first page only.
    int nowy = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}});
    b.serverProperty("ProductVersion", "8.00.2039");
    Proces p2 = uruchom();
    ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
    out = p2.out();
    EXPECT_EQ(ile(out, "  Dokumenty\n"), 1) << out;
    EXPECT_TRUE(zawiera(out, "\nNowych: 0, starych (bez zmian): 10000, zaktualizowanych: 0"))
        << out;
    EXPECT_EQ(zmapowany(4, nowy), 0);
}

TEST_F(ImportFaktur, LinePagesNeverSplitADocumentAndALongDocumentStillMovesOn) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int alfa = kontrahent(b, "ALFA");
    int twr = towar(b);
    // Page 1 ends inside B, page 2 ends exactly with C, page 3 ends inside D, which is longer
    // than a page; E follows.
    const int linii[] = {9995, 10, 9990, 12000, 3};
    std::vector<int> dok;
    for (int n : linii) {
        dok.push_back(b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}}));
        pozycje(optima, dok.back(), n, twr);
    }

    Proces p = uruchom();
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string out = p.out();
    for (const char* linia : {
             "    Nowych: 9995, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0, "
             "przet. w nast. etapie: 5\n",
             "    Nowych: 10, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0, "
             "przet. w nast. etapie: 9990\n",
             "    Nowych: 9990, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0, "
             "przet. w nast. etapie: 10\n",
             "    Nowych: 10000, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: "
             "0, "
             "przet. w nast. etapie: 0\n",
             "    Nowych: 2000, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0, "
             "przet. w nast. etapie: 0\n",
             "    Nowych: 3, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0, "
             "przet. w nast. etapie: 0\n",
             "  Nowych: 31998, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0\n",
         })
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    for (size_t i = 0; i < dok.size(); ++i)
        EXPECT_EQ(liczba(fmt::format("select count(*) from FAKDETAIL where IDFAKTURY = {}",
                                     zmapowany(4, dok[i]))),
                  linii[i])
            << i;
    EXPECT_EQ(liczba("select count(distinct LP) from FAKDETAIL where IDFAKTURY = " +
                     std::to_string(zmapowany(4, dok[3]))),
              12000);
}

TEST_F(ImportFaktur, AFullRunTiesInvoicesToTheGoodsContractorsAndWarehousesOfTheRun) {
    opcje(fmt::format("OPCJEIMPORTU = {}", kFaktury | kTowary | kKontrahenci));
    OptimaBuilder b(optima);
    int mag1 = b.magazyn({{"Mag_Symbol", "MAG1"}, {"Mag_Nazwa", "Główny"}});
    int mag2 = b.magazyn({{"Mag_Symbol", "MAG2"}, {"Mag_Nazwa", "Zapas"}});
    int alfa = kontrahent(b, "ALFA");
    int twr = towar(b);
    int fs1 = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag1}});
    int poz1 = b.pozycja(fs1, {{"TrE_TwrId", twr}});
    int fs2 = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag2}});
    b.wplata(fs1, 12.5);

    Proces p = uruchom("550");
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string out = p.out();
    auto e516 = out.find("== stage 516"), e517 = out.find("== stage 517"),
         e530 = out.find("== stage 530"), e0 = out.find("== stage 0");
    ASSERT_NE(e516, std::string::npos) << out;
    EXPECT_TRUE(e516 < e517 && e517 < e530 && e530 < e0) << out;
    EXPECT_FALSE(zawiera(out, "Rozpoczynam kontrolę wpłat")) << out; // invoice-only runs check
    EXPECT_TRUE(zawiera(out, "Nowych: 2, starych (bez zmian): 0")) << out;
    EXPECT_TRUE(zawiera(out, "Cały import zakończony pomyślnie!")) << out;
    // The goods, contractor and warehouse are those the run's own stages brought in.
    EXPECT_GT(zmapowany(25, alfa), 0);
    EXPECT_EQ(faktura(fs1, "IDKONTRAHENTA").asInt(), zmapowany(25, alfa));
    EXPECT_GT(zmapowany(42, twr), 0);
    EXPECT_EQ(pozycja(poz1, "IDTOWARU").asInt(), zmapowany(42, twr));
    int slownik = liczba("select IDSLOWNIKA from SLOWNIK where NAZWA = 'GŁÓWNY'");
    EXPECT_GT(slownik, 0);
    EXPECT_EQ(faktura(fs1, "IDMAGAZYNU").asInt(), slownik);
    EXPECT_EQ(pozycja(poz1, "IDMAGAZYNU").asInt(), slownik);
    EXPECT_DOUBLE_EQ(faktura(fs1, "WPLATA").asFloat(), 12.5);

    // Only the first warehouse now: its invoice is found unchanged, a new document of the other
    // is not read, and the other's invoice stays (removal compares without warehouses). An
    // invoice-only run selects its warehouses the same way.
    opcje("MAGAZYNDEF = 'MAG1'");
    int fs3 = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag2}});
    for (const char* tryb : {"550", "510"}) {
        Proces p2 = uruchom(tryb);
        ASSERT_EQ(p2.czekaj(), 0) << p2.out() << p2.err();
        out = p2.out();
        EXPECT_TRUE(zawiera(out, "Nowych: 0, starych (bez zmian): 1, zaktualizowanych: 0")) << out;
        EXPECT_TRUE(zawiera(out, "  Nowych: 0, zaktualizowanych: 0, starych :1")) << out;
        EXPECT_TRUE(zawiera(out, "Nowych: 0, zaktualizowanych: 0, starych :1, bez nagłówka: 0"))
            << out;
        EXPECT_TRUE(zawiera(out, "Usunięto: 0")) << out;
        EXPECT_GT(zmapowany(4, fs2), 0) << tryb;
        EXPECT_EQ(zmapowany(4, fs3), 0) << tryb;
    }
    // The invoice-only run does not know the warehouse entries; the invoice keeps its own.
    EXPECT_EQ(faktura(fs1, "IDMAGAZYNU").asInt(), slownik);
}
