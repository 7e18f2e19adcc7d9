// Goods pictures and descriptions end to end: the real worker started by zemctl on a fresh Nemro
// database behind the Firebird server and this process's reference Optima database. The goods
// themselves reach Nemro through the goods stage of the same full run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "PictureFiles.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "platform/base/Cp1250.h"
#include "platform/images/Images.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

constexpr int kBitZdjec = 1 << 7, kBitOpisow = 1 << 8, kWszystkieDane = 1 << 16;

using Wynik = WynikZemctl;

class PicturesRun : public ::testing::Test, protected BazaNemro {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        connectOptima(optima);
        emptyOptima(optima);
        b.magazyn();
        logi = tempDir() + "/logi";
        fs::create_directories(logi);
        nowaNemro();
    }

    // A fresh Nemro database with the run's configuration, the import options still off.
    void nowaNemro() {
        nemro = nowaBazaNaSerwerze();
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY) values "
                  "(1, 'zdjecia', :S, :L, :H, 1, 0, 0, :K, 0)",
                  {o.dataSource, o.user, o.password, logi});
    }

    void konfiguracja(int opcjeImportu, int opcjeAktualizacji, const std::string& infoBlob = "") {
        nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O, OPCJEAKTUALIZACJI = :A, INFOBLOB = :I",
                  {opcjeImportu | kTowary, opcjeAktualizacji, infoBlob});
    }

    // Runs the worker and collects what zemctl showed and the detailed log of the run.
    Wynik uruchom() { return uruchomZemctl(nemro, logi, 550, std::chrono::seconds(240)); }

    // The Nemro goods of an Optima goods item, through the link the goods stage keeps.
    int idNemro(int twrId) {
        return nemro
            .wartosc(fmt::format("select IDLICZ from IMPEKSP where IDSYSTEMOUT = 2 and IDTABELI "
                                 "= 42 and IDOUT = '{}'",
                                 twrId))
            .asInt();
    }
    Value kolumna(int twrId, const char* nazwa) {
        return nemro.wartosc(
            fmt::format("select {} from TOWARYZDJECIA where IDTOWARU = {}", nazwa, idNemro(twrId)));
    }
    std::string zdjecie(int twrId) { return kolumna(twrId, "ZDJECIE").asBytes(); }
    bool maWiersz(int twrId) { return !kolumna(twrId, "IDTOWARU").isNull(); }
    int wierszy() { return nemro.wartosc("select count(*) from TOWARYZDJECIA").asInt(); }

    zem::odbc::Database optima{"dbOptima"};
    OptimaBuilder b{optima};
    std::string logi;
};

size_t ile(const std::string& tekst, const std::string& co) {
    size_t n = 0;
    for (size_t p = tekst.find(co); p != std::string::npos; p = tekst.find(co, p + 1)) ++n;
    return n;
}

std::string pngObraz(uint32_t w, uint32_t h) {
    Png p;
    p.width = w;
    p.height = h;
    for (uint32_t y = 0; y < h; ++y)
        p.rows.push_back(std::string(w * 3, static_cast<char>(y * 40)));
    return p.bytes();
}

std::string bmpObraz(int32_t w, int32_t h) {
    Bmp b;
    b.width = w;
    b.height = h;
    std::string wiersz(static_cast<size_t>(w) * 3, '\x50');
    wiersz.resize((wiersz.size() + 3) / 4 * 4, '\0');
    for (int32_t y = 0; y < h; ++y) b.pixels += wiersz;
    return b.bytes();
}

} // namespace

TEST_F(PicturesRun, PicturesOfEveryKindAndTheRowsThatFail) {
    const std::string jpeg = zem::images::encodeJpeg({2, 2, std::vector<uint8_t>(12, 7)}, 90);
    const std::string spakowany(1000, 'z');
    const std::string bmp = bmpObraz(5, 4);
    const std::string duzy(999996, 'd');
    const std::string prawieDuzy(999995, 'p');
    const std::string png = pngObraz(3, 2);

    // Ordered by goods: each row's size text shows the BLOB read last before it.
    int tJpeg = b.towar({{"Twr_Nazwa", "Aparat"}});
    b.zdjecie(tJpeg, jpeg, {{"DAB_NazwaPliku", "foto.jpg"}, {"DAB_Nazwa", "Zdjęcie aparatu"}});
    int tPng = b.towar();
    b.zdjecie(tPng, png, {{"DAB_NazwaPliku", "zdjecie.png"}});
    int tBmp = b.towar();
    b.zdjecie(tBmp, bmp, {{"DAB_NazwaPliku", "obraz.bmp"}});
    int tZlib = b.towar();
    b.zdjecie(tZlib, zlibPacked(spakowany),
              {{"DAB_NazwaPliku", "spakowany.gif"}, {"DAB_Rozmiar", 1000}});
    int tObciety = b.towar();
    b.zdjecie(tObciety, "abcdefgh", {{"DAB_RozmiarWartosci", 5}});
    int tDopelniony = b.towar();
    b.zdjecie(tDopelniony, "abc", {{"DAB_RozmiarWartosci", 6}});
    int tDuzy = b.towar({{"Twr_Nazwa", "Duży"}});
    b.zdjecie(tDuzy, duzy, {{"DAB_NazwaPliku", "duze.jpg"}, {"DAB_Nazwa", "Duże"}});
    int tPrawieDuzy = b.towar();
    b.zdjecie(tPrawieDuzy, prawieDuzy);
    int tZlyPng = b.towar({{"Twr_Nazwa", "Zły PNG"}});
    b.zdjecie(tZlyPng, png.substr(0, png.size() - 30), {{"DAB_NazwaPliku", "zly.png"}});
    int tUrwanyBmp = b.towar();
    b.zdjecie(tUrwanyBmp, bmp.substr(0, bmp.size() - 10), {{"DAB_NazwaPliku", "urwany.bmp"}});
    int tZlaKompresja = b.towar({{"Twr_Nazwa", "Zła kompresja"}});
    b.zdjecie(tZlaKompresja, "not zlib data at all", {{"DAB_Rozmiar", 5000}});
    int tBez = b.towar({{"Twr_Nazwa", "Bez zdjęcia"}});
    int tTrzy = b.towar();
    b.zdjecie(tTrzy, "pierwsze", {{"DAB_NazwaPliku", "pierwsze.jpg"}});
    b.zdjecie(tTrzy, "drugie", {{"DAB_NazwaPliku", "drugie.jpg"}, {"DeA_Kod", "INNE"}});
    b.zdjecie(tTrzy, "trzecie", {{"DAB_NazwaPliku", "trzecie.jpg"}});

    konfiguracja(kZdjecia, kWszystkieDane);
    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_EQ(w.err, "");
    EXPECT_HAS(w.log, "Rozpoczynam import zdjęć towarów...");

    // Sent unchanged, converted, unpacked, cut and padded.
    EXPECT_TRUE(zdjecie(tJpeg) == jpeg);
    EXPECT_TRUE(zdjecie(tZlib) == spakowany);
    EXPECT_EQ(zdjecie(tObciety), "abcde");
    EXPECT_EQ(zdjecie(tDopelniony), std::string("abc\0\0\0", 6));
    EXPECT_TRUE(zdjecie(tPrawieDuzy) == prawieDuzy);
    struct Konwersja {
        int towar;
        uint32_t szer, wys;
        const char* plik;
    } konwersje[] = {{tPng, 3, 2, "zdjecie.jpg"}, {tBmp, 5, 4, "obraz.jpg"}};
    for (const auto& k : konwersje) {
        SCOPED_TRACE(k.plik);
        auto j = readJpeg(zdjecie(k.towar));
        ASSERT_TRUE(j);
        EXPECT_EQ(j->width, k.szer);
        EXPECT_EQ(j->height, k.wys);
        EXPECT_EQ(j->components, 3);
        EXPECT_HAS(w.log, fmt::format("DOD: {} Towar {}", k.plik, k.towar));
    }
    EXPECT_HAS(w.log, "DOD: foto.jpg Aparat");

    // The first usable picture of an item goes; the others pass without a line.
    EXPECT_EQ(zdjecie(tTrzy), "pierwsze");
    EXPECT_HAS(w.log, "DOD: pierwsze.jpg");
    EXPECT_LACKS(w.log, "drugie.jpg");
    EXPECT_LACKS(w.log, "trzecie.jpg");

    // The rows that fail are reported and the stage goes on past them.
    for (int t : {tDuzy, tZlyPng, tUrwanyBmp, tZlaKompresja, tBez}) EXPECT_FALSE(maWiersz(t)) << t;
    const std::string przekroczona =
        "Przekroczona wielkość spakowanego pola:\r\nNazwa: duze.jpg\r\nNazwaZał: Duże\r\n"
        "Towar: Duży\r\nAtrybut: ZDJECIE\r\nRozmiar (o/k): 0/999996/999996/3";
    EXPECT_HAS(w.log, "Błąd: " + przekroczona);
    EXPECT_HAS(w.log, "ODRZUT: " + przekroczona);
    EXPECT_HAS(w.log, fmt::format("Błąd: Błąd przetwarzania opisu/zdjęcia:\r\nNazwa: zly.jpg\r\n"
                                  "NazwaZał: Zdjęcie {}\r\nTowar: Zły PNG\r\n",
                                  tZlyPng));
    EXPECT_HAS(w.log, "Błąd: Błąd przetwarzania opisu/zdjęcia:\r\nNazwa: urwany.jpg\r\n");
    EXPECT_HAS(w.log, "Błąd: Błąd podczas dekompresji strumienia:\r\nNazwa: zdjecie" +
                          std::to_string(tZlaKompresja) + ".jpg\r\nNazwaZał: Zdjęcie " +
                          std::to_string(tZlaKompresja) +
                          "\r\nTowar: Zła kompresja\r\nAtrybut: ZDJECIE\r\n"
                          "Rozmiar (o/k): 5000/20/20/20");
    // Pictures only, and the item has none: an error without a reason.
    EXPECT_HAS(w.log, "Błąd: \r\n");
    EXPECT_HAS(w.log, "ODRZUT: \r\n");
    EXPECT_HAS(w.out, "ODRZUT: Błąd podczas dekompresji strumienia:");

    EXPECT_HAS(w.log, "    Nowych: 8, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 5");
    EXPECT_HAS(w.log, "\r\nNowych: 8, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 5");
    EXPECT_HAS(w.log, " rekordów/s");
    // Everything on; the pictures only: the description's bit goes, the picture's comes.
    EXPECT_EQ(kolumna(tJpeg, "OPCJEAKTUALIZACJI").asInt(), kWszystkieDane | kBitZdjec);
    EXPECT_EQ(kolumna(tJpeg, "OPISRTF").asString(), "");
}

TEST_F(PicturesRun, DescriptionsAloneThenTogetherWithPictures) {
    const char* opis = "Wiertarka udarowa {1200 W}\r\nZażółć gęślą jaźń – C:\\narzędzia";
    int tOpis = b.towar({{"Twr_Nazwa", "Wiertarka"}, {"Twr_Opis", opis}});
    b.zdjecie(tOpis, "zdjecie wiertarki", {{"DAB_NazwaPliku", "wiertarka.jpg"}});
    int tBez = b.towar({{"Twr_Nazwa", "Bez zdjęcia"}, {"Twr_Opis", "Tylko opis"}});

    // Descriptions only, in a font of their own; the configured picture bit is dropped.
    konfiguracja(kOpisy, kBitZdjec, "\"C_OPIS_FONT=Arial,10,1,255\"");
    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.log, "Rozpoczynam import opisów do towarów...");
    EXPECT_HAS(w.log, "DOD: wiertarka.jpg Wiertarka"); // the name of the row, though not sent
    EXPECT_HAS(w.log, "DOD:  Bez zdjęcia");
    EXPECT_HAS(w.log, "    Nowych: 2, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 0");
    EXPECT_TRUE(kolumna(tOpis, "ZDJECIE").isNull());
    std::string rtf = kolumna(tOpis, "OPISRTF").asString();
    EXPECT_EQ(readRtfText(rtf), "Wiertarka udarowa {1200 W}\nZażółć gęślą jaźń – C:\\narzędzia");
    EXPECT_HAS(rtf, "{\\fonttbl{\\f0\\fnil\\fcharset238 Arial;}}");
    EXPECT_HAS(rtf, "\\red255\\green0\\blue0;");
    EXPECT_HAS(rtf, "\\fs20\\b ");
    EXPECT_EQ(readRtfText(kolumna(tBez, "OPISRTF").asString()), "Tylko opis");
    EXPECT_EQ(kolumna(tOpis, "OPCJEAKTUALIZACJI").asInt(), 0);

    // Both, with every update allowed: the picture joins the description; the description of
    // the item without a picture goes with no picture and stays as it was.
    optima.disconnect();
    connectOptima(optima);
    zem::odbc::Statement q(optima);
    q.setSql("update cdn.towary set twr_opis = 'Nowy opis' where twr_twrid = :T");
    q.setParam("T", tOpis);
    q.execute();
    konfiguracja(kZdjecia | kOpisy, kWszystkieDane, "\"C_OPIS_FONT=Arial,10,1,255\"");
    w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.log, "Rozpoczynam import zdjęć i opisów do towarów...");
    EXPECT_EQ(zdjecie(tOpis), "zdjecie wiertarki");
    EXPECT_EQ(readRtfText(kolumna(tOpis, "OPISRTF").asString()), "Nowy opis");
    EXPECT_HAS(w.log, "AKT: wiertarka.jpg Wiertarka");
    EXPECT_HAS(w.log, "STA:  Bez zdjęcia");
    EXPECT_TRUE(kolumna(tBez, "ZDJECIE").isNull());
    EXPECT_HAS(w.log, "    Nowych: 0, starych (bez zmian): 1, zaktualizowanych: 1, błędnych: 0");
    EXPECT_EQ(kolumna(tOpis, "OPCJEAKTUALIZACJI").asInt(), kWszystkieDane | kBitZdjec | kBitOpisow);
}

TEST_F(PicturesRun, AnAttributeCodeAndTheSameNameNarrowThePictures) {
    int tTak = b.towar({{"Twr_Nazwa", "Mlotek"}});
    b.zdjecie(tTak, "inny kod", {{"DAB_Nazwa", "Mlotek"}});
    b.zdjecie(tTak, "inna nazwa", {{"DAB_Nazwa", "Obcegi"}, {"DeA_Kod", "RYSUNEK"}});
    b.zdjecie(tTak, "ten", {{"DAB_Nazwa", "MLOTEK"}, {"DeA_Kod", "RYSUNEK"}});
    int tNie = b.towar({{"Twr_Nazwa", "Piła"}});
    b.zdjecie(tNie, "inny kod", {{"DAB_Nazwa", "Piła"}});

    // The code is taken in upper case; the value travels as a parameter.
    konfiguracja(kZdjecia, 0, "C_ATRYBUT_ZDJECIA=rysunek,C_ZDJECIA_ZGODNA_NAZWA=1");
    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.log, "Rozpoczynam import zdjęć towarów...\r\n  - tylko taka sama nazwa jak "
                      "towaru\r\n  - kod atrybutu: RYSUNEK\r\n");
    EXPECT_EQ(zdjecie(tTak), "ten");
    EXPECT_FALSE(maWiersz(tNie));
    EXPECT_HAS(w.log, "    Nowych: 1, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 1");

    // A code with a quote in it is only a value.
    konfiguracja(kZdjecia, 0, "\"C_ATRYBUT_ZDJECIA=X' OR ''='\"");
    w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.log, "    Nowych: 0, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 2");
}

TEST_F(PicturesRun, MoreThanAPageOfRows) {
    // 520 goods with a picture each; the 500th has a second one, which opens the next page and
    // is skipped there as the item's picture has gone already.
    zem::odbc::Statement q(optima);
    for (const char* sql :
         {"insert into cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, "
          "twr_opis, twr_jm, twr_stawka, twr_kursl, twr_kursm) select g, 'G' || g, 'Towar ' || g, "
          "'', '', '', '', 'szt.', 23, 1, 1 from generate_series(1, 520) g",
          "insert into cdn.defatrybuty (dea_deaid, dea_kod, dea_nazwa, dea_typ) values (1, "
          "'ZDJECIE', 'Zdjęcie', 1)",
          "insert into cdn.danebinarne (dab_dabid, dab_nazwa, dab_nazwapliku, dab_rozmiar, "
          "dab_rozmiarwartosci, dab_wartosc) select g, 'Z' || g, 'z' || g || '.jpg', 0, 4, "
          "convert_to(lpad(g::text, 4, '0'), 'UTF8') from generate_series(1, 521) g",
          "insert into cdn.twratrybuty (twa_twaid, twa_twrid, twa_deaid, twa_dabid) select g, "
          "least(g, 500) + greatest(g - 501, 0), 1, g from generate_series(1, 521) g"}) {
        q.setSql(sql);
        q.execute();
    }
    konfiguracja(kZdjecia, 0);
    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_HAS(w.log, "    rekordów: 500\r\n");
    EXPECT_HAS(w.log, "    rekordów: 21\r\n");
    EXPECT_HAS(w.log, "    Nowych: 500, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 0");
    EXPECT_HAS(w.log, "    Nowych: 20, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 0");
    EXPECT_HAS(w.log, "\r\nNowych: 520, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 0");
    EXPECT_EQ(wierszy(), 520);
    EXPECT_EQ(zdjecie(500), "0500");
    EXPECT_EQ(zdjecie(501), "0502");
    EXPECT_EQ(ile(w.log, "DOD: z"), 520u);
}

TEST_F(PicturesRun, AFailingStatementOrProcedureStopsTheRun) {
    int t = b.towar();
    b.zdjecie(t, "zdjecie");
    struct Case {
        const char* nazwa;
        std::function<void()> psuj, napraw;
        const char* blad;
    } cases[] = {
        {"zapytanie Optimy",
         [&] {
             zem::odbc::Statement q(optima);
             q.setSql("alter table cdn.danebinarne rename to danebinarne_x");
             q.execute();
         },
         [&] {
             zem::odbc::Statement q(optima);
             q.setSql("alter table cdn.danebinarne_x rename to danebinarne");
             q.execute();
         },
         "error: Wyjątek(2): 0 - "},
        {"procedura Nemro", [&] { nemro.sql("drop procedure SP_IMPORTUJTOWARYZDJECIA"); }, [] {},
         "error: Wyjątek(1): 0\r\n"},
    };
    konfiguracja(kZdjecia, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        c.psuj();
        Wynik w = uruchom();
        c.napraw();
        EXPECT_EQ(w.kod, 1) << w.out << w.err;
        EXPECT_HAS(w.err, c.blad);
        EXPECT_HAS(w.log, "IMPORT PRZERWANY!");
        EXPECT_LACKS(w.log, "\r\nNowych: ");
        EXPECT_EQ(wierszy(), 0);
    }
}

// A call that fails takes the rows its page sent before it along; the controller gets the
// report as it always did, and the detailed log names the goods item and the procedure.
TEST_F(PicturesRun, AFailingCallUndoesItsPageAndNamesItsGoodsItem) {
    int t1 = b.towar({{"Twr_Nazwa", "Pierwszy"}});
    b.zdjecie(t1, "jeden");
    int t2 = b.towar({{"Twr_Nazwa", "Drugi"}});
    b.zdjecie(t2, "dwa");
    nemro.sql("create exception E_DRUGIE_ZDJECIE 'second picture refused'");
    nemro.sql("create trigger TZ_DRUGIE for TOWARYZDJECIA before insert as begin if (exists "
              "(select 1 from TOWARYZDJECIA)) then exception E_DRUGIE_ZDJECIE; end");
    konfiguracja(kZdjecia, 0);
    Wynik w = uruchom();
    EXPECT_EQ(w.kod, 1) << w.out << w.err;
    EXPECT_HAS(w.err, "error: Wyjątek(1): 0\r\n");
    EXPECT_HAS(w.err, "second picture refused");
    EXPECT_HAS(w.log, "DOD: zdjecie" + std::to_string(t1) + ".jpg Pierwszy");
    EXPECT_HAS(w.log, fmt::format("Wiersz Optimy: id {}, numer Drugi; procedura "
                                  "SP_IMPORTUJTOWARYZDJECIA",
                                  t2));
    EXPECT_LACKS(w.log, "\r\nNowych: ");
    EXPECT_EQ(wierszy(), 0);
}

// The stage's rows move no progress: after its title the controller shows no step.
TEST_F(PicturesRun, TheRowsMoveNoProgress) {
    int t = b.towar();
    b.zdjecie(t, "zdjecie");
    konfiguracja(kZdjecia, 0);
    Wynik w = uruchom();
    ASSERT_EQ(w.kod, 0) << w.out << w.err;
    const size_t tytul = w.out.find("Rozpoczynam import zdjęć towarów...");
    ASSERT_NE(tytul, std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("progress:", tytul), std::string::npos) << w.out;
}

// Calls gathered in batches of any size leave Nemro as single calls do, and the log and the
// controller see the same lines in the same order: rejected rows among the outcomes of the rows
// before them, a picture larger than a batch's message, the size of the last picture read in
// the next row's report, goods imported on the spot between the rows.
TEST_F(PicturesRun, BatchedCallsLeaveAndReportWhatSingleCallsDo) {
    const std::string duzy(999995, 'p');
    std::vector<int> towary;
    auto towar = [&](const std::string& nazwa) {
        towary.push_back(b.towar({{"Twr_Nazwa", nazwa}, {"Twr_Opis", "Opis: " + nazwa + " – ż"}}));
        return towary.back();
    };
    b.zdjecie(towar("Aparat"), zem::images::encodeJpeg({2, 2, std::vector<uint8_t>(12, 7)}, 90),
              {{"DAB_NazwaPliku", "foto.jpg"}});
    b.zdjecie(towar("Zła kompresja"), "not zlib data at all", {{"DAB_Rozmiar", 5000}});
    b.zdjecie(towar("Duży"), duzy, {{"DAB_NazwaPliku", "duze.jpg"}});
    b.zdjecie(towar("Obraz"), pngObraz(3, 2), {{"DAB_NazwaPliku", "obraz.png"}});
    const std::string bmp = bmpObraz(5, 4);
    b.zdjecie(towar("Urwany"), bmp.substr(0, bmp.size() - 10), {{"DAB_NazwaPliku", "u.bmp"}});
    towar("Bez zdjęcia");
    const int trzy = towar("Trzy");
    for (const char* z : {"pierwsze", "drugie", "trzecie"}) b.zdjecie(trzy, z);
    b.zdjecie(towar("Obciety"), "abcdefgh", {{"DAB_RozmiarWartosci", 5}});
    b.zdjecie(towar("Spakowany"), zlibPacked(std::string(1000, 'z')),
              {{"DAB_NazwaPliku", "s.gif"}, {"DAB_Rozmiar", 1000}});

    struct Przypadek {
        const char* nazwa;
        int opcje;
    } przypadki[] = {
        {"goods stage first", kTowary | kZdjecia | kOpisy},
        {"goods imported on the spot", kZdjecia | kOpisy},
        {"pictures only, goods on the spot", kZdjecia},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        auto przebieg = [&](const char* rozmiar) {
            SCOPED_TRACE(std::string("RozmiarPaczki ") + rozmiar);
            nowaNemro();
            nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O, OPCJEAKTUALIZACJI = :A",
                      {p.opcje, kWszystkieDane});
            ::setenv("ZEM_ROZMIARPACZKI", rozmiar, 1);
            Wynik w = uruchom();
            ::unsetenv("ZEM_ROZMIARPACZKI");
            EXPECT_EQ(w.kod, 0) << w.out << w.err;
            Przebieg r;
            r.log = linieBezRoznic(w.log);
            r.raporty = linieBezRoznic(w.out);
            for (int t : towary)
                r.nemro.push_back(fmt::format("{}: {} {} {}", t, kolumna(t, "ZDJECIE").asString(),
                                              kolumna(t, "OPISRTF").asString(),
                                              kolumna(t, "OPCJEAKTUALIZACJI").asString()));
            return r;
        };
        const Przebieg pojedynczo = przebieg("1");
        // The rows that fail are among them.
        EXPECT_GE(std::count_if(pojedynczo.log.begin(), pojedynczo.log.end(),
                                [](const std::string& l) { return l.rfind("Błąd: ", 0) == 0; }),
                  2);
        for (const char* rozmiar : {"3", "16"}) {
            SCOPED_TRACE(std::string("batches of ") + rozmiar);
            porownajPrzebiegi(pojedynczo, przebieg(rozmiar));
        }
    }
}
