// Warehouse documents, their lines, the removal of deleted lines and the archiving of goods and
// contractors, end to end: the worker started by zemctl on a Nemro database behind the Firebird
// server and the PostgreSQL stand-in for Optima, with the real stages before them in the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;
using Row = OptimaBuilder::Row;

namespace {

class Magazynowe : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi-dokmag");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        // Documents of the last thirty days; the reference database also holds the operators.
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, "
                  "OPCJE, OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA) values (1, 'test', "
                  ":S, :K, :L, :H, 1, :O, :D, -30, 1)",
                  {o.dataSource, o.dataSource, o.user, o.password, kDokMag, logi});
    }

    void opcje(int opcjeImportu) {
        nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O", {opcjeImportu});
    }

    // A whole run through zemctl: its exit status, and what it showed.
    struct Przebieg {
        int kod;
        std::string out, err;
    };
    Przebieg import() {
        Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--worker",
                  sciezkaWorkera()});
        int kod = p.czekaj(std::chrono::seconds(600));
        return {kod, p.out(), p.err()};
    }

    // The Nemro row linked to an Optima row of the given table number.
    std::string nemroId(int tabela, int idOptima) {
        return tekst(fmt::format("select IDLICZ from IMPEKSP where IDTABELI = {} and IDSYSTEMOUT = "
                                 "2 and WERSJAZRODLA = 1 and IDOUT = '{}'",
                                 tabela, idOptima));
    }
    std::string dokument(int trn, const std::string& kolumna) {
        return tekst(fmt::format("select MH.{} from MAGHEAD MH join IMPEKSP IE on IE.IDLICZ = "
                                 "MH.IDDOKUMENTUMAG where IE.IDTABELI = 79 and IE.IDOUT = '{}'",
                                 kolumna, trn));
    }
    std::string pozycja(int tre, const std::string& kolumna) {
        return tekst(fmt::format("select MD.{} from MAGDETAIL MD join IMPEKSP IE on IE.IDLICZ = "
                                 "MD.IDPOZYCJIMAG where IE.IDTABELI = 80 and IE.IDOUT = '{}'",
                                 kolumna, tre));
    }
    int pozycjiDokumentu(int trn) {
        return liczba(fmt::format("select count(*) from MAGDETAIL MD join IMPEKSP IE on "
                                  "IE.IDLICZ = MD.IDDOKUMENTUMAG where IE.IDTABELI = 79 and "
                                  "IE.IDOUT = '{}' and MD.USUNIETY = 0",
                                  trn));
    }

    void optimaSql(const std::string& sql, const std::vector<Value>& parametry = {}) {
        zem::odbc::Statement q(optima);
        q.setSql(sql);
        for (size_t i = 0; i < parametry.size(); ++i)
            q.setParam(fmt::format("P{}", i), parametry[i]);
        q.execute();
    }
    // n lines of one goods item for an Optima document, numbered from 1, put in by the server.
    void pozycje(int trn, int typ, int twr, int n) {
        optimaSql("INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, "
                  "tre_twrid, tre_twropis, tre_jm, tre_stawka, tre_typnb, tre_ilosc, "
                  "tre_jmprzelicznikl, tre_jmprzelicznikm, tre_kursl, tre_kursm, tre_cena0, "
                  "tre_cenat, tre_wartoscnetto, tre_wartoscbrutto) SELECT (SELECT "
                  "coalesce(max(tre_treid), 0) FROM cdn.traelem) + g, :P0, :P1, g, :P2, '', "
                  "'szt.', 23, 1, 1, 1, 1, 1, 1, 10, 10, 10, 12.3 FROM generate_series(1, :P3) g",
                  {trn, typ, twr, n});
    }
};

} // namespace

TEST_F(Magazynowe, DocumentsOfEveryKindWithTheirPartiesWarehousesOperatorAndInvoice) {
    opcje(kDokMag | kFaktury);
    nemro.sql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (5, 'Jan "
              "Kowalski', 'JKOW')");
    OptimaBuilder b(optima);
    int mag1 = b.magazyn({{"Mag_Symbol", "MAG1"}});
    int mag2 = b.magazyn({{"Mag_Symbol", "MAG2"}});
    int jan = b.operatorOptimy({{"Ope_Kod", "JKOW"}});
    int alfa = b.kontrahent({{"Knt_Kod", "ALFA"}});
    int beta = b.kontrahent({{"Knt_Kod", "BETA"}});
    int twr = b.towar({{"Twr_Kod", "ŚRUBA"}});
    const Value dawno = Value::dateTime(OptimaBuilder::today().asDateTime() - 60);

    // An invoice of this run, and one imported long ago that this run does not read again.
    int faktura = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag1}});
    b.pozycja(faktura, {{"TrE_TwrId", twr}});
    int staraFaktura = b.dokument({{"TrN_PodID", alfa},
                                   {"TrN_MagZrdId", mag1},
                                   {"TrN_DataDok", dawno},
                                   {"TrN_DataWys", dawno}});
    nemro.sql("insert into FAKHEAD (IDFAKTURY, NUMER) values (900, 'FA/STARA')");
    nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, IDSYSTEMOUT, "
              "WERSJAZRODLA) values (9000, 900, :O, 4, 4, 2, 1)",
              {std::to_string(staraFaktura)});

    struct Dok {
        int typ, rodzaj, idTypu;
        Row wiersz;
        int id = 0;
    };
    std::vector<Dok> dokumenty = {
        {307, 307000, 3, {{"TrN_PodID", beta}, {"TrN_FaId", faktura}, {"TrN_OpeZalID", jan}}},
        {307, 307001, 4, {{"TrN_PodID", beta}}},
        {306, 306000, 0, {{"TrN_PodID", nullptr}}},
        {306, 306001, 1, {{"TrN_PodID", alfa}, {"TrN_FaId", staraFaktura}}},
        {312, 312000, 2, {{"TrN_MagDocId", mag2}}},
        {303, 303000, 3, {}},
        {303, 303001, 4, {}},
        {304, 304010, 0, {}},
        {304, 304001, 1, {}},
    };
    for (auto& d : dokumenty) {
        Row w = {{"TrN_TypDokumentu", d.typ},
                 {"TrN_Rodzaj", d.rodzaj},
                 {"TrN_NumerPelny", fmt::format("{}/{}", d.typ, d.rodzaj % 1000)},
                 {"TrN_MagZrdId", mag1},
                 {"TrN_RazemNetto", 100.0},
                 {"TrN_RazemVAT", 23.0}};
        for (const auto& [k, v] : d.wiersz) w[k] = v;
        d.id = b.dokument(w);
        b.pozycja(d.id, {{"TrE_TwrId", twr}});
    }
    // The second receipt corrects the first; the first names itself, which means nothing.
    optimaSql("UPDATE cdn.tranag SET trn_zwrid = :P0 WHERE trn_trnid IN (:P0, :P1)",
              {dokumenty[0].id, dokumenty[1].id});
    int wartosci = b.pozycja(dokumenty[2].id, {{"TrE_TwrId", twr},
                                               {"TrE_Lp", 2},
                                               {"TrE_Ilosc", 2.0},
                                               {"TrE_Cena0", 10.0},
                                               {"TrE_WartoscNetto", 18.0},
                                               {"TrE_WartoscBrutto", 22.5}});
    int lokiec =
        b.pozycja(dokumenty[2].id, {{"TrE_TwrId", twr}, {"TrE_Lp", 3}, {"TrE_Jm", "łokieć"}});
    // Not the run's: in the buffer, older than the import period, and one Nemro refuses.
    int wBuforze =
        b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_MagZrdId", mag1}, {"TrN_Bufor", 1}});
    b.pozycja(wBuforze, {{"TrE_TwrId", twr}});
    int stary =
        b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_MagZrdId", mag1}, {"TrN_DataWys", dawno}});
    b.pozycja(stary, {{"TrE_TwrId", twr}});
    int bezNumeru =
        b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_MagZrdId", mag1}, {"TrN_NumerPelny", ""}});
    b.pozycja(bezNumeru, {{"TrE_TwrId", twr}});

    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.out, "\n  Nowych: 9, starych: 0, zaktualizowanych: 0\n")) << p.out;
    EXPECT_TRUE(zawiera(p.out, "\n  Nowych: 11, starych: 0, zaktualizowanych: 0, pominięto: 0, "
                               "brak nagłówka: 1\n"))
        << p.out;
    EXPECT_EQ(liczba("select count(*) from MAGHEAD"), 9);
    EXPECT_EQ(liczba("select count(*) from MAGDETAIL"), 11);
    for (const auto& d : dokumenty)
        EXPECT_EQ(dokument(d.id, "IDTYPU"), std::to_string(d.idTypu)) << d.typ << "/" << d.rodzaj;
    for (int nieTen : {wBuforze, stary, bezNumeru}) EXPECT_EQ(nemroId(79, nieTen), "") << nieTen;

    // The contractor of the first document was imported on the spot, and the second found it;
    // the invoice stage had brought the other one.
    std::string knt = nemroId(25, beta);
    ASSERT_NE(knt, "");
    EXPECT_EQ(dokument(dokumenty[0].id, "IDKONTRAHENTA"), knt);
    EXPECT_EQ(dokument(dokumenty[1].id, "IDKONTRAHENTA"), knt);
    EXPECT_EQ(dokument(dokumenty[2].id, "IDKONTRAHENTA"), "");
    EXPECT_EQ(dokument(dokumenty[3].id, "IDKONTRAHENTA"), nemroId(25, alfa));
    // The invoice of this run from the run, the old one through its link, none otherwise.
    std::string fak = nemroId(4, faktura);
    ASSERT_NE(fak, "");
    EXPECT_EQ(dokument(dokumenty[0].id, "IDFAKTURY"), fak);
    EXPECT_EQ(dokument(dokumenty[3].id, "IDFAKTURY"), "900");
    EXPECT_EQ(dokument(dokumenty[2].id, "IDFAKTURY"), "");
    EXPECT_EQ(dokument(dokumenty[0].id, "IDOPERATORA"), "5");
    EXPECT_EQ(dokument(dokumenty[1].id, "IDOPERATORA"), "");
    std::string sMag1 = tekst("select IDSLOWNIKA from SLOWNIK where INFOSTRING = 'MAG1'");
    std::string sMag2 = tekst("select IDSLOWNIKA from SLOWNIK where INFOSTRING = 'MAG2'");
    EXPECT_EQ(dokument(dokumenty[4].id, "IDMAGAZYNU"), sMag1);
    EXPECT_EQ(dokument(dokumenty[4].id, "IDMAGAZYNUDOCELOWEGO"), sMag2);
    EXPECT_EQ(dokument(dokumenty[0].id, "IDKOREKTY"), "");
    EXPECT_EQ(dokument(dokumenty[1].id, "IDKOREKTY"), dokument(dokumenty[0].id, "IDDOKUMENTUMAG"));
    EXPECT_EQ(dokument(dokumenty[0].id, "NETTO"), "100");

    EXPECT_EQ(pozycja(wartosci, "JM"), "SZT.");
    EXPECT_EQ(pozycja(wartosci, "WARTOSCNETTO"), "20");
    EXPECT_EQ(pozycja(wartosci, "WARTOSCRABAT"), "-2");
    EXPECT_EQ(pozycja(wartosci, "WARTOSCVAT"), "4,5");
    EXPECT_EQ(pozycja(lokiec, "JM"), "łOKIEć");
    EXPECT_EQ(pozycja(wartosci, "IDTOWARU"), nemroId(42, twr));

    auto drugi = import();
    ASSERT_EQ(drugi.kod, 0) << drugi.out << drugi.err;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Nowych: 0, starych: 9, zaktualizowanych: 0\n"))
        << drugi.out;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Nowych: 0, starych: 11, zaktualizowanych: 0, pominięto: "
                                   "0, brak nagłówka: 1\n"))
        << drugi.out;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Usunięto: 0 pozycji\n")) << drugi.out;
    EXPECT_EQ(liczba("select count(*) from MAGHEAD"), 9);
    EXPECT_EQ(liczba("select count(*) from MAGDETAIL"), 11);
}

TEST_F(Magazynowe, LongDocumentsAreReadWholeAcrossPagesAndHeadersPageByRowNumber) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int twr = b.towar();
    const Value dzis = OptimaBuilder::today();
    // Three issues first: 12 000 lines, 7 998 lines and 5 lines; then 9 998 receipts without
    // lines, so that the headers take two pages.
    optimaSql("INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, "
              "trn_numerpelny, trn_bufor, trn_datawys, trn_magzrdid, trn_razemnetto, "
              "trn_razemvat) SELECT g, CASE WHEN g <= 3 THEN 306 ELSE 307 END, CASE WHEN g <= 3 "
              "THEN 306000 ELSE 307000 END, g, 'DOK/' || g, 0, :P0, :P1, 0, 0 FROM "
              "generate_series(1, 10001) g",
              {dzis, mag});
    pozycje(1, 306, twr, 12000);
    pozycje(2, 306, twr, 7998);
    pozycje(3, 306, twr, 5);

    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.out, "\n  Nowych: 10001, starych: 0, zaktualizowanych: 0\n")) << p.out;
    EXPECT_TRUE(zawiera(p.out, "\n    rekordów: 1\n")) << p.out; // the second page of headers
    // The first page is the long document alone, the second ends two lines into the last one,
    // which the third page reads whole.
    for (const char* linia :
         {"\n    Nowych: 10000, starych: 0, zaktualizowanych: 0, pominięto: 0, brak nagłówka: 0, "
          "przet. w nast. etapie: 0\n",
          "\n    Nowych: 9998, starych: 0, zaktualizowanych: 0, pominięto: 0, brak nagłówka: 0, "
          "przet. w nast. etapie: 2\n",
          "\n    Nowych: 5, starych: 0, zaktualizowanych: 0, pominięto: 0, brak nagłówka: 0, "
          "przet. w nast. etapie: 0\n",
          "\n  Nowych: 20003, starych: 0, zaktualizowanych: 0, pominięto: 0, brak nagłówka: 0\n"})
        EXPECT_TRUE(zawiera(p.out, linia)) << linia;
    EXPECT_EQ(pozycjiDokumentu(1), 12000);
    EXPECT_EQ(pozycjiDokumentu(2), 7998);
    EXPECT_EQ(pozycjiDokumentu(3), 5);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 80"), 20003);
}

TEST_F(Magazynowe, AnOlderServerReadsTheHeadersInOnePiece) {
    OptimaBuilder b(optima);
    b.serverProperty("ProductVersion", "8.00.2039");
    int mag = b.magazyn();
    int twr = b.towar();
    for (int typ : {306, 307, 312}) {
        int d = b.dokument(
            {{"TrN_TypDokumentu", typ}, {"TrN_Rodzaj", typ * 1000}, {"TrN_MagZrdId", mag}});
        b.pozycja(d, {{"TrE_TwrId", twr}});
    }
    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.out, "\n  Nowych: 3, starych: 0, zaktualizowanych: 0\n")) << p.out;
    EXPECT_EQ(liczba("select count(*) from MAGDETAIL"), 3);
}

TEST_F(Magazynowe, WithoutAWarehouseTheRunHasNoDocumentsToRead) {
    OptimaBuilder b(optima);
    int mag = b.magazyn({{"Mag_NieAktywny", 1}});
    int d = b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_Rodzaj", 306000}, {"TrN_MagZrdId", mag}});
    b.pozycja(d, {{"TrE_TwrId", b.towar()}});
    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.out, "\n    Brak magazynów objętych importem\n")) << p.out;
    EXPECT_TRUE(zawiera(p.out, "\n  Nowych: 0, starych: 0, zaktualizowanych: 0\n")) << p.out;
    EXPECT_TRUE(zawiera(p.out, "Cały import zakończony pomyślnie!")) << p.out;
    EXPECT_EQ(liczba("select count(*) from MAGHEAD"), 0);
}

TEST_F(Magazynowe, LinesDeletedInOptimaAreRemovedAndLinesOfOtherSourcesAreLeftAlone) {
    OptimaBuilder b(optima);
    int mag = b.magazyn();
    int twr = b.towar();
    int dok =
        b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_Rodzaj", 306000}, {"TrN_MagZrdId", mag}});
    int stary =
        b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_Rodzaj", 306000}, {"TrN_MagZrdId", mag}});
    std::vector<int> l;
    for (int i = 1; i <= 5; ++i) l.push_back(b.pozycja(dok, {{"TrE_TwrId", twr}, {"TrE_Lp", i}}));
    int lStary = b.pozycja(stary, {{"TrE_TwrId", twr}});
    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    ASSERT_EQ(liczba("select count(*) from MAGDETAIL where USUNIETY = 0"), 6);

    // Gone from Optima: a plain line, one also linked to another source, one also linked to
    // another version, one Nemro deleted already, and one whose document Nemro dates before the
    // import period.
    nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, IDSYSTEMOUT, "
              "WERSJAZRODLA) values (9001, :I, 'X1', 80, 80, 3, 1)",
              {std::stoi(nemroId(80, l[1]))});
    nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, IDSYSTEMOUT, "
              "WERSJAZRODLA) values (9002, :I, :O, 80, 80, 2, 2)",
              {std::stoi(nemroId(80, l[2])), std::to_string(l[2])});
    nemro.sql("update MAGDETAIL set USUNIETY = 1 where IDPOZYCJIMAG = :I",
              {std::stoi(nemroId(80, l[3]))});
    nemro.sql("update MAGHEAD set DATA = DATA - 60 where IDDOKUMENTUMAG = :I",
              {std::stoi(nemroId(79, stary))});
    optimaSql("DELETE FROM cdn.traelem WHERE tre_treid IN (:P0, :P1, :P2, :P3, :P4)",
              {l[0], l[1], l[2], l[3], lStary});

    auto drugi = import();
    ASSERT_EQ(drugi.kod, 0) << drugi.out << drugi.err;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Usunięto: 1 pozycji\n")) << drugi.out;
    EXPECT_EQ(pozycja(l[0], "USUNIETY"), "1");
    for (int zostaje : {l[1], l[2], l[4], lStary})
        EXPECT_EQ(pozycja(zostaje, "USUNIETY"), "0") << zostaje;
}

TEST_F(Magazynowe, AFailingProcedureStopsTheRunAndUndoesItsStagesUncommittedWork) {
    struct Przypadek {
        const char* opis;
        const char* wyzwalacz;
        bool poPierwszymImporcie;
        const char* blad;
        int naglowkow, pozycji;
        const char* poBledzie; // a stage that must not have run
        // The detailed log's line naming the row the failure met ({0}: the failing document,
        // {1}: the failing line); empty where no procedure of a stage failed.
        const char* wiersz;
    };
    const Przypadek przypadki[] = {
        {"header",
         "CREATE TRIGGER ZLY_TEST FOR MAGHEAD BEFORE INSERT AS BEGIN IF (NEW.NUMER = "
         "'ZLY/1') THEN EXCEPTION EX_NEMRO 'awaria dokumentu'; END",
         false, "Wyjątek(1): 0 - ", 0, 0, "Import pozycji dokumentów magazynowych...",
         "Wiersz Optimy: id {0}, numer ZLY/1; procedura SP_IMPORTUJMAGHEAD"},
        {"line",
         "CREATE TRIGGER ZLY_TEST FOR MAGDETAIL BEFORE INSERT AS BEGIN IF (NEW.ILOSC = 13) "
         "THEN EXCEPTION EX_NEMRO 'awaria dokumentu'; END",
         false, "Wyjątek(1): 0 - ", 2, 0, "Cały import zakończony pomyślnie!",
         "Wiersz Optimy: id {1}, numer DOBRY/1/2; procedura SP_IMPORTUJMAGDETAIL"},
        {"removal",
         "CREATE TRIGGER ZLY_TEST FOR MAGDETAIL BEFORE UPDATE AS BEGIN IF (NEW.USUNIETY "
         "= 1) THEN EXCEPTION EX_NEMRO 'awaria dokumentu'; END",
         true, "Wyjątek(2): 0 - ", 2, 3, "Import nagłówków dokumentów magazynowych...", ""},
    };
    bool pierwszy = true;
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.opis);
        if (!pierwszy) SetUp(); // a fresh Nemro and an empty Optima for each case
        pierwszy = false;
        OptimaBuilder b(optima);
        int mag = b.magazyn();
        int twr = b.towar();
        int dobry = b.dokument({{"TrN_TypDokumentu", 306},
                                {"TrN_Rodzaj", 306000},
                                {"TrN_MagZrdId", mag},
                                {"TrN_NumerPelny", "DOBRY/1"}});
        int dobra = b.pozycja(dobry, {{"TrE_TwrId", twr}});
        int zla = b.pozycja(dobry, {{"TrE_TwrId", twr}, {"TrE_Lp", 2}, {"TrE_Ilosc", 13.0}});
        int zly = b.dokument({{"TrN_TypDokumentu", 306},
                              {"TrN_Rodzaj", 306000},
                              {"TrN_MagZrdId", mag},
                              {"TrN_NumerPelny", "ZLY/1"}});
        b.pozycja(zly, {{"TrE_TwrId", twr}});
        if (c.poPierwszymImporcie) {
            nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O", {kDokMag});
            optimaSql("UPDATE cdn.tranag SET trn_numerpelny = 'ZLY/2' WHERE trn_trnid = :P0",
                      {zly});
            optimaSql("UPDATE cdn.traelem SET tre_ilosc = 12 WHERE tre_ilosc = 13");
            auto p = import();
            ASSERT_EQ(p.kod, 0) << p.out << p.err;
            optimaSql("DELETE FROM cdn.traelem WHERE tre_treid = :P0", {dobra});
        }
        nemro.sql(c.wyzwalacz);

        auto p = import();
        EXPECT_EQ(p.kod, 1) << p.out << p.err;
        EXPECT_TRUE(zawiera(p.err, std::string("error: ") + c.blad)) << p.err;
        EXPECT_TRUE(zawiera(p.err, "awaria dokumentu")) << p.err;
        EXPECT_TRUE(zawiera(p.out, "IMPORT PRZERWANY!")) << p.out;
        EXPECT_FALSE(zawiera(p.out, c.poBledzie)) << p.out;
        EXPECT_EQ(liczba("select count(*) from MAGHEAD"), c.naglowkow);
        EXPECT_EQ(liczba("select count(*) from MAGDETAIL where USUNIETY = 0"), c.pozycji);
        if (*c.wiersz) {
            std::string log;
            for (const auto& e : fs::directory_iterator(logi)) {
                std::ifstream in(e.path(), std::ios::binary);
                log += zem::cp1250ToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
            }
            EXPECT_TRUE(zawiera(log, fmt::format(fmt::runtime(c.wiersz), zly, zla))) << log;
        }
    }
}

namespace {

// A Nemro goods item or contractor linked to an Optima identifier, and what archiving must do.
struct Obiekt {
    int id;
    const char* idOut;
    const char* inneZrodlo; // "system" or "version": also linked elsewhere
    int arc, usuniety;
    int archiwizowany;
};

} // namespace

TEST_F(Magazynowe, GoodsAndContractorsGoneFromOptimaAreArchivedAndTheirManagersTold) {
    opcje(kArchTowarow | kArchKontrahentow | kPowiadomOpiekuna | kPowiadomAdministratorow);
    OptimaBuilder b(optima);
    b.magazyn();
    int twr = b.towar();
    b.towar({{"Twr_TwrID", 123}});
    int knt = b.kontrahent();
    const std::string sTwr = std::to_string(twr), sKnt = std::to_string(knt);

    const std::vector<Obiekt> towary = {
        {101, sTwr.c_str(), nullptr, 0, 0, 0}, {102, "99001", nullptr, 0, 0, 1},
        {103, "99002", "system", 0, 0, 0},     {104, "99003", "version", 0, 0, 0},
        {105, "99004", nullptr, 1, 0, 1},      {106, "0123", nullptr, 0, 0, 1},
        {107, "99005", nullptr, 0, 1, 0},
    };
    const std::vector<Obiekt> kontrahenci = {
        {201, sKnt.c_str(), nullptr, 0, 0, 0},
        {202, "98001", nullptr, 0, 0, 1},
        {203, "98002", nullptr, 0, 0, 1},
        {204, "98003", "system", 0, 0, 0},
    };
    int impeksp = 5000;
    auto powiaz = [&](int tabela, const Obiekt& o) {
        nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, "
                  "IDSYSTEMOUT, WERSJAZRODLA, NUMERDOK) values (:I, :L, :O, :T, :T, 2, 1, :N)",
                  {++impeksp, o.id, o.idOut, tabela, fmt::format("K-{}", o.id)});
        if (o.inneZrodlo)
            nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, "
                      "IDSYSTEMOUT, WERSJAZRODLA) values (:I, :L, :O, :T, :T, :S, :W)",
                      {++impeksp, o.id, o.idOut, tabela,
                       std::string(o.inneZrodlo) == "system" ? 3 : 2,
                       std::string(o.inneZrodlo) == "system" ? 1 : 2});
    };
    for (const auto& t : towary) {
        nemro.sql("insert into TOWARY (IDTOWARU, INDEKS, ARC, USUNIETY) values (:I, :K, :A, :U)",
                  {t.id, fmt::format("T{}", t.id), t.arc, t.usuniety});
        powiaz(42, t);
    }
    for (const auto& k : kontrahenci) {
        nemro.sql("insert into KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA, IDMANAGERA, ARC, USUNIETY) "
                  "values (:I, :S, :N, :M, 0, 0)",
                  {k.id, fmt::format("S{}", k.id), fmt::format("Kontrahent {}", k.id),
                   k.id == 202 ? Value(5) : Value()});
        powiaz(25, k);
    }
    nemro.sql("insert into PARAMETRY (IDPARAMETRY, NAME, WARTINTEGER) values (77, "
              "'C_KNF_GRUPA_ADMIN', 9)");

    auto p = import();
    ASSERT_EQ(p.kod, 0) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.out, "\n  Usunięto: 2 towarów\n")) << p.out;
    EXPECT_TRUE(zawiera(p.out, "\n  Dokonano archiwizacji: 2 kontrahentów\n")) << p.out;
    for (const auto& t : towary)
        EXPECT_EQ(liczba(fmt::format("select ARC from TOWARY where IDTOWARU = {}", t.id)),
                  t.archiwizowany)
            << t.id;
    for (const auto& k : kontrahenci)
        EXPECT_EQ(liczba(fmt::format("select ARC from KONTRAHENT where IDKONTRAHENTA = {}", k.id)),
                  k.archiwizowany)
            << k.id;

    // The manager of the first contractor is told; the second has none. The administrators'
    // group is told of both.
    EXPECT_EQ(liczba("select count(*) from WIADOMOSCI"), 2);
    EXPECT_EQ(tekst("select TRESC from WIADOMOSCI where IDADRESATA = 5 and IDGRUPY = -1 and "
                    "TEMAT = 'Archiwizacja kontrahenta'"),
              "Podczas wykonywania importu, dokonano archiwizacji następującego kontrahenta:\r\n"
              "Id Nemro/Skrót nazwy/Id Optima/Kod Optima\r\n202/S202/98001/K-202");
    EXPECT_EQ(tekst("select TRESC from WIADOMOSCI where IDGRUPY = 9 and IDADRESATA = -1"),
              "Dokonano archiwizacji następujących kontrahentów:\r\n"
              "Id Nemro/Skrót nazwy/Id Optima/Kod Optima\r\n202/S202/98001/K-202\r\n"
              "203/S203/98002/K-203");

    auto drugi = import();
    ASSERT_EQ(drugi.kod, 0) << drugi.out << drugi.err;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Usunięto: 0 towarów\n")) << drugi.out;
    EXPECT_TRUE(zawiera(drugi.out, "\n  Dokonano archiwizacji: 0 kontrahentów\n")) << drugi.out;
    EXPECT_EQ(liczba("select count(*) from WIADOMOSCI"), 2);
}

TEST_F(Magazynowe, AFailingArchiveCallUndoesTheArchivingOfItsStage) {
    opcje(kArchTowarow);
    OptimaBuilder b(optima);
    b.magazyn();
    b.towar();
    int impeksp = 5000;
    for (auto [id, idOut] : {std::pair{102, "99001"}, std::pair{108, "99009"}}) {
        nemro.sql("insert into TOWARY (IDTOWARU, INDEKS) values (:I, :K)",
                  {id, fmt::format("T{}", id)});
        nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, "
                  "IDSYSTEMOUT, WERSJAZRODLA) values (:I, :L, :O, 42, 42, 2, 1)",
                  {++impeksp, id, idOut});
    }
    nemro.sql("CREATE TRIGGER ZLY_TEST FOR TOWARY BEFORE UPDATE AS BEGIN IF (NEW.IDTOWARU = 108) "
              "THEN EXCEPTION EX_NEMRO 'awaria towaru'; END");
    auto p = import();
    EXPECT_EQ(p.kod, 1) << p.out << p.err;
    EXPECT_TRUE(zawiera(p.err, "error: Wyjątek(2): 0 - ")) << p.err;
    EXPECT_TRUE(zawiera(p.err, "awaria towaru")) << p.err;
    EXPECT_EQ(liczba("select count(*) from TOWARY where ARC <> 0"), 0);
}

TEST_F(Magazynowe, GoodsArchivingIsCommittedWhenItsStageEnds) {
    // The run is held in the hook at its end: what the archiving did must be visible by then.
    opcje(kArchTowarow);
    OptimaBuilder b(optima);
    b.magazyn();
    nemro.sql("insert into TOWARY (IDTOWARU, INDEKS) values (102, 'T102')");
    nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, IDSYSTEMOUT, "
              "WERSJAZRODLA) values (5001, 102, '99001', 42, 42, 2, 1)");
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_AFTER_I', -998)");
    Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--worker",
              sciezkaWorkera()});
    ASSERT_TRUE(p.czekajNa("  Usunięto: 1 towarów")) << p.out() << p.err();
    int arc = 0;
    czekajAz([&] { return (arc = liczba("select ARC from TOWARY where IDTOWARU = 102")) != 0; });
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
    EXPECT_EQ(arc, 1);
    EXPECT_EQ(p.czekaj(), 0) << p.out() << p.err();
}

TEST_F(Magazynowe, AnOptimaListThatCannotBeReadStopsItsComparingStageBeforeItChangesAnything) {
    // An incomplete Optima list would make every Nemro object look gone; the stage reports the
    // failure under its own number and removes or archives nothing.
    struct Przypadek {
        const char* opis;
        int opcje;
        const char* tabela;    // the Optima table that disappears
        const char* pozostaje; // counts what must stay as it was
        int ile;
    };
    const Przypadek przypadki[] = {
        {"goods archiving", kArchTowarow, "towary", "select count(*) from TOWARY where ARC = 0", 1},
        {"line removal", kDokMag, "traelem", "select count(*) from MAGDETAIL where USUNIETY = 0",
         1},
    };
    bool pierwszy = true;
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.opis);
        if (!pierwszy) SetUp();
        pierwszy = false;
        opcje(c.opcje);
        OptimaBuilder b(optima);
        int mag = b.magazyn();
        int twr = b.towar();
        int dok =
            b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_Rodzaj", 306000}, {"TrN_MagZrdId", mag}});
        b.pozycja(dok, {{"TrE_TwrId", twr}});
        auto p = import();
        ASSERT_EQ(p.kod, 0) << p.out << p.err;
        // A goods item whose Optima record is gone, put in after the first run.
        nemro.sql("insert into TOWARY (IDTOWARU, INDEKS) values (102, 'T102')");
        nemro.sql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, IDTABELIOUT, "
                  "IDSYSTEMOUT, WERSJAZRODLA) values (5001, 102, '99001', 42, 42, 2, 1)");
        const int przed = liczba(c.pozostaje);
        ASSERT_EQ(przed, c.ile);

        optimaSql(fmt::format("ALTER TABLE cdn.{0} RENAME TO {0}_gone", c.tabela));
        auto drugi = import();
        optimaSql(fmt::format("ALTER TABLE cdn.{0}_gone RENAME TO {0}", c.tabela));
        EXPECT_EQ(drugi.kod, 1) << drugi.out << drugi.err;
        EXPECT_TRUE(zawiera(drugi.err, "error: Wyjątek(2): 0 - ")) << drugi.err;
        EXPECT_FALSE(zawiera(drugi.err, "Wyjątek(1)")) << drugi.err;
        EXPECT_TRUE(zawiera(drugi.out, "IMPORT PRZERWANY!")) << drugi.out;
        EXPECT_EQ(liczba(c.pozostaje), przed);
    }
}
