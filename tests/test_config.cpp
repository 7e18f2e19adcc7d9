#include <gtest/gtest.h>

#include "host/Konfiguracja.h"
#include "platform/base/CommaText.h"

using namespace zem;

TEST(OptionList, ItemsAsTheCommaTextReadsThem) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"  A=1, B=2 ,C=3", {"A=1", "B=2", "C=3"}},
        {"A=1,,B=2", {"A=1", "", "B=2"}},
        {"A=1,", {"A=1", ""}},
        {"A=x y", {"A=x", "y"}},
        {"\"C_OPIS_FONT=Arial,10,1,0\",X=1", {"C_OPIS_FONT=Arial,10,1,0", "X=1"}},
        {"\"say \"\"hi\"\"\",Z", {"say \"hi\"", "Z"}},
        {"\"unterminated, to the end", {"unterminated, to the end"}},
        {"\"a\"b,c", {"a", "b", "c"}},
        {std::string("A=1\0,B=2", 8), {"A=1"}},
        {"\tA=1\r\n,\nB=2\n", {"A=1", "B=2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ElementyListy(c.in), c.out) << c.in;
}

TEST(OptionList, KeysIgnoreCaseFirstWinsEmptyIsAbsent) {
    auto items = ElementyListy("c_ceny_import_detal=3,C_CENY_IMPORT_DETAL=4,C_CENY_IMPORT_A=,X");
    EXPECT_EQ(WartoscOpcji(items, "C_CENY_IMPORT_DETAL"), "3");
    EXPECT_EQ(WartoscOpcji(items, "C_CENY_IMPORT_A"), "");
    EXPECT_EQ(WartoscOpcji(items, "X"), "");
    EXPECT_EQ(WartoscOpcji(items, "MISSING"), "");
}

TEST(OptionText, DefaultsPricesAndFlags) {
    TOpcjeGImp o;
    o.FakturyBufor = true;
    OpcjeKonfiguracji(o, "");
    EXPECT_EQ(o.CenaDetal, -1);
    EXPECT_EQ(o.CenaD, -1);
    EXPECT_EQ(o.ZestawCen, 0);
    EXPECT_EQ(o.OpisTowaruDo, 1);
    EXPECT_FALSE(o.FakturyBufor);
    EXPECT_EQ(o.OpisFont->Name, "MS Sans Serif");
    EXPECT_EQ(o.OpisFont->Size, 8);
    EXPECT_EQ(o.OpisFont->Color, 0);

    OpcjeKonfiguracji(o, "c_ceny_import_detal=3,C_CENY_IMPORT_A=x,C_CENY_IMPORT_B=,"
                         "C_CENY_IMPORT_D=2,C_ATRYBUT_ZDJECIA=zdjęcie,C_ZDJECIA_ZGODNA_NAZWA=1,"
                         "C_FAKTURY_BUFOR=TAK,C_FAKTURY_NIE_IMPORTUJ_OPERATORA=1,"
                         "C_OPIS_TOWARU_DO=abc,C_TOWARY_SYNC_ARCH=q,C_KONTRAH_SYNC_ARCH=2");
    EXPECT_EQ(o.CenaDetal, 3);
    EXPECT_EQ(o.CenaA, -1);
    EXPECT_EQ(o.CenaB, -1);
    EXPECT_EQ(o.CenaD, 2);
    EXPECT_EQ(o.ZestawCen, 0b100101); // DETAL, A (present but not a number) and D
    EXPECT_EQ(o.AtrybutZdjecia, "ZDJĘCIE");
    EXPECT_TRUE(o.ZdjeciaZgodnaNazwa);
    EXPECT_FALSE(o.FakturyBufor);
    EXPECT_TRUE(o.FakturyNieImportujOperatora);
    EXPECT_EQ(o.OpisTowaruDo, 1);
    EXPECT_EQ(o.TowarySyncArch, 0);
    EXPECT_EQ(o.KontrahSyncArch, 2);
}

TEST(OptionText, FontTexts) {
    struct Case {
        std::string infoBlob;
        std::string name;
        int size, style, color;
    } cases[] = {
        {"\"C_OPIS_FONT=Arial,10,1,0\"", "Arial", 10, TFont::fsBold, 0},
        // Without quotes the list cuts the value at its first comma.
        {"C_OPIS_FONT=Arial,10,1,0", "MS Sans Serif", 9, 0, TFont::clWindowText},
        {"\"C_OPIS_FONT=Arial,10\"", "Arial", 9, 0, 10},
        {"\"C_OPIS_FONT=Times New Roman,12,15,255\"", "Times New Roman", 12, 15, 255},
        {"\"C_OPIS_FONT=,x,y,$FF\"", "MS Sans Serif", 9, 0, 255},
        {"\"C_OPIS_FONT=   \"", "MS Sans Serif", 8, 0, 0},
    };
    for (const auto& c : cases) {
        TOpcjeGImp o;
        OpcjeKonfiguracji(o, c.infoBlob);
        EXPECT_EQ(o.OpisFont->Name, c.name) << c.infoBlob;
        EXPECT_EQ(o.OpisFont->Size, c.size) << c.infoBlob;
        EXPECT_EQ(o.OpisFont->Style, c.style) << c.infoBlob;
        EXPECT_EQ(o.OpisFont->Color, c.color) << c.infoBlob;
    }
}

TEST(OptionBits, FlagsOfTheThreeBitSets) {
    struct Case {
        int opcje, imp, akt;
        bool TOpcjeGImp::*flag;
    } flags[] = {
        {1, 0, 0, &TOpcjeGImp::LogSzczegolowy},
        {0, 1 << 1, 0, &TOpcjeGImp::ImportTowarow},
        {0, 1 << 2, 0, &TOpcjeGImp::ImportKontrahentow},
        {0, 1 << 3, 0, &TOpcjeGImp::ImportKontaktow},
        {0, 1 << 4, 0, &TOpcjeGImp::ImportFaktur},
        {0, 1 << 7, 0, &TOpcjeGImp::KontrahenciManager},
        {0, 1 << 21, 0, &TOpcjeGImp::ImportDokMag},
        {0, 1 << 22, 0, &TOpcjeGImp::ImportStanow},
        {0, 1 << 25, 0, &TOpcjeGImp::ArchiwizacjaTowarow},
        {0, 1 << 26, 0, &TOpcjeGImp::ArchiwizacjaKontrahentow},
        {0, 1 << 27, 0, &TOpcjeGImp::PowiadomOpiekuna},
        {0, 1 << 28, 0, &TOpcjeGImp::PowiadomAdministratorow},
        {0, 1 << 29, 0, &TOpcjeGImp::ImportZdjec},
        {0, 1 << 30, 0, &TOpcjeGImp::ImportOpisow},
        {0, 0, 1 << 0, &TOpcjeGImp::KontrahenciWszystkieDane},
        {0, 0, 1 << 1, &TOpcjeGImp::KontrahenciDaneTeleAdresowe},
        {0, 0, 1 << 2, &TOpcjeGImp::KontrahenciLimitKredytu},
        {0, 0, 1 << 10, &TOpcjeGImp::KontaktyWszystkieDane},
        {0, 0, 1 << 11, &TOpcjeGImp::KontaktyDaneTeleAdresowe},
        {0, 0, 1 << 12, &TOpcjeGImp::KontrahenciNIPREGON},
        {0, 0, 1 << 14, &TOpcjeGImp::KontaktyNazwiskoStanowisko},
        {0, 0, 1 << 15, &TOpcjeGImp::KontaktyNipPesel},
        {0, 0, 1 << 16, &TOpcjeGImp::TowaryWszystkieDane},
    };
    for (const auto& c : flags) {
        TOpcjeGImp o;
        FlagiOpcji(o, c.opcje, c.imp, c.akt);
        int set = 0;
        for (const auto& other : flags) set += o.*other.flag;
        EXPECT_TRUE(o.*c.flag) << c.opcje << " " << c.imp << " " << c.akt;
        EXPECT_EQ(set, 1) << c.opcje << " " << c.imp << " " << c.akt;
    }
    TOpcjeGImp o;
    FlagiOpcji(o, 0, 0b111111 << 8, 0);
    EXPECT_EQ(o.SZUKACNIPSKROT + o.SZUKACNIP + o.SZUKACSKROT + o.SZUKACNAZWA + o.SZUKACFAKTKLUCZ +
                  o.NIEDODAJNOWEGO,
              6);
    EXPECT_FALSE(o.KontrahenciOddzialy);
}
