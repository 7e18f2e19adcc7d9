// Contractors, contact persons and operators end to end: the worker started by zemctl on a Nemro
// database behind the Firebird server and the PostgreSQL stand-in for Optima.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ImportFixture.h"
#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

class ImportKontrahentow : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi-kontrahenci");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        // The reference database holds the operators too, so it serves as both data sources.
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, "
                  "OPCJE, OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA) values (1, 'test', "
                  ":S, :K, :L, :H, 1, :O, :D, 0, 1)",
                  {o.dataSource, o.dataSource, o.user, o.password,
                   kKontrahenci | kKontakty | kDokMag, logi});
    }

    Proces zemctl(const std::string& tryb) {
        return Proces({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode",
                       tryb, "--worker", sciezkaWorkera()});
    }

    // A column of the Nemro contractor imported from the Optima contractor.
    std::string kontrahent(int idOptima, const std::string& kolumna) {
        return tekst("select K." + kolumna +
                     " from KONTRAHENT K join IMPEKSP IE on IE.IDLICZ = "
                     "K.IDKONTRAHENTA where IE.IDTABELI = 25 and IE.IDOUT = '" +
                     std::to_string(idOptima) + "'");
    }
    std::string kontakt(int idOptima, const std::string& kolumna) {
        return tekst("select K." + kolumna +
                     " from KONTAKTY K join IMPEKSP IE on IE.IDLICZ = "
                     "K.IDKONTAKTU where IE.IDTABELI = 24 and IE.IDOUT = '" +
                     std::to_string(idOptima) + "'");
    }
};

} // namespace

TEST_F(ImportKontrahentow, AFullRunBringsContractorsPersonsAndOperatorsAndASecondFindsThemAll) {
    nemro.sql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (5, 'Jan "
              "Kowalski', 'JKOW')");
    OptimaBuilder b(optima);
    b.magazyn();
    int jan = b.operatorOptimy({{"Ope_Kod", "JKOW"}, {"Ope_Nazwisko", "Kowalski"}});
    b.operatorOptimy({{"Ope_Kod", "NIKT"}});
    int przelew = b.formaPlatnosci({{"FPl_Typ", 2}});
    int zKorespondencja = b.kontrahent({{"Knt_Kod", "ALFA"},
                                        {"Knt_Nazwa1", "Alfa"},
                                        {"Knt_Nazwa2", "spółka z o.o."},
                                        {"Knt_Ulica", "Długa"},
                                        {"Knt_NrDomu", "1"},
                                        {"Knt_KodPocztowy", "80-001"},
                                        {"Knt_Miasto", "Gdańsk"},
                                        {"Knt_Kraj", "Polska"},
                                        {"Knt_KorUlica", "Skrytka"},
                                        {"Knt_KorNrDomu", "12"},
                                        {"Knt_KorKodPocztowy", "00-950"},
                                        {"Knt_KorMiasto", "Warszawa"},
                                        {"Knt_NipKraj", "PL"},
                                        {"Knt_NipE", "5213000001"},
                                        {"Knt_OpiekunTyp", 8},
                                        {"Knt_OpiekunId", jan},
                                        {"Knt_FplID", przelew},
                                        {"Knt_Termin", 30}});
    int bezKorespondencji = b.kontrahent({{"Knt_Kod", "BETA"},
                                          {"Knt_Nazwa1", "Beta"},
                                          {"Knt_Ulica", "Krótka"},
                                          {"Knt_KodPocztowy", "90-001"},
                                          {"Knt_Miasto", "Łódź"},
                                          {"Knt_Wojewodztwo", "łódzkie"},
                                          {"Knt_Opis", "stały klient"},
                                          {"Knt_Rodzaj_Dostawca", 1}});
    int trzeci = b.kontrahent({{"Knt_Kod", "GAMMA"}, {"Knt_Nazwa1", "Gamma"}});
    int anna = b.osoba(zKorespondencja, {{"KnO_Nazwisko", "Anna Nowak"},
                                         {"KnO_Plec", 2},
                                         {"KnO_Tytul", "prezes"},
                                         {"KnO_Telefon", "58 100"}});
    int piotr = b.osoba(zKorespondencja, {{"KnO_Nazwisko", "Piotr Wiśniewski"}, {"KnO_Plec", 1}});
    int ewa = b.osoba(bezKorespondencji, {{"KnO_Nazwisko", "ewa zając"}, {"KnO_Miasto", "Łódź"}});

    Proces p = zemctl("550");
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string out = p.out();
    for (const char* linia :
         {"== stage 534", "Kojarzenie pracowników i operatorów ...", "Połączono: 1", "== stage 503",
          "Import kontrahentów...",
          "Nowych: 3, starych: 0, zaktualizowanych: 0, błędnych, za dużo rekordów "
          "odpowiadających: 0, błędnych, inny kontrahent ma ten sam skrót: 0",
          "== stage 504", "Rozpoczynam import kontaktów...",
          "Nowych: 3, starych: 0, zaktualizowanych: 0, pusta nazwa (pominiety): 0, błędnych, za "
          "dużo rekordów odpowiadających: 0",
          "Cały import zakończony pomyślnie!"})
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    EXPECT_FALSE(zawiera(p.err(), "error: ")) << p.err();

    EXPECT_EQ(liczba("select count(*) from KONTRAHENT"), 3);
    const std::map<std::string, std::string> alfa = {
        {"SKROT", "ALFA"},         {"NAZWA", "ALFA SPÓŁKA Z O.O."},
        {"NIP", "PL 5213000001"},  {"ADRES", "Długa"},
        {"MIASTO", "GDAŃSK"},      {"ADRESKOR", "Skrytka"},
        {"ADRESDOMKOR", "12"},     {"KODPOCZTOWYKOR", "00-950"},
        {"MIASTOKOR", "WARSZAWA"}, {"EXXLOGIN", "JKOW"},
        {"IDMANAGERA", "5"},       {"IDFORMYPLATNOSCI", "3"},
        {"TERMINPLATNOSCI", "30"}};
    for (const auto& [kolumna, wartosc] : alfa)
        EXPECT_EQ(kontrahent(zKorespondencja, kolumna), wartosc) << kolumna;
    const std::map<std::string, std::string> beta = {{"NAZWA", "BETA"},
                                                     {"ADRESKOR", "Krótka"},
                                                     {"KODPOCZTOWYKOR", "90-001"},
                                                     {"MIASTOKOR", "ŁÓDŹ"},
                                                     {"WOJEWODZTWOKOR", "łódzkie"},
                                                     {"UWAGI", "stały klient\r\ndostawca"},
                                                     {"IDFORMYPLATNOSCI", "5"}};
    for (const auto& [kolumna, wartosc] : beta)
        EXPECT_EQ(kontrahent(bezKorespondencji, kolumna), wartosc) << kolumna;
    EXPECT_EQ(kontrahent(trzeci, "SKROT"), "GAMMA");

    EXPECT_EQ(liczba("select count(*) from KONTAKTY"), 3);
    EXPECT_EQ(kontakt(anna, "KONTAKT"), "ANNA NOWAK");
    EXPECT_EQ(kontakt(anna, "PLEC"), "0");
    EXPECT_EQ(kontakt(anna, "STANOWISKO"), "prezes");
    EXPECT_EQ(kontakt(anna, "TELEFON1"), "58 100");
    EXPECT_EQ(kontakt(anna, "IDKONTRAHENTA"), kontrahent(zKorespondencja, "IDKONTRAHENTA"));
    EXPECT_EQ(kontakt(piotr, "PLEC"), "1");
    EXPECT_EQ(kontakt(ewa, "KONTAKT"), "EWA ZAJĄC");
    EXPECT_EQ(kontakt(ewa, "MIASTOKOR"), "ŁÓDŹ");
    EXPECT_EQ(kontakt(ewa, "IDKONTRAHENTA"), kontrahent(bezKorespondencji, "IDKONTRAHENTA"));

    // Nothing changed in Optima: everything is found unchanged, even with every update option.
    nemro.sql("update KONFIMPORT set OPCJEAKTUALIZACJI = :A", {(1 << 0) | (1 << 10)});
    Proces drugi = zemctl("550");
    ASSERT_EQ(drugi.czekaj(), 0) << drugi.out() << drugi.err();
    out = drugi.out();
    for (const char* linia :
         {"Nowych: 0, starych: 3, zaktualizowanych: 0, błędnych, za dużo rekordów "
          "odpowiadających: 0, błędnych, inny kontrahent ma ten sam skrót: 0",
          "Nowych: 0, starych: 3, zaktualizowanych: 0, pusta nazwa (pominiety): 0, błędnych, za "
          "dużo rekordów odpowiadających: 0"})
        EXPECT_TRUE(zawiera(out, linia)) << linia << "\n" << out;
    EXPECT_EQ(liczba("select count(*) from KONTRAHENT"), 3);
    EXPECT_EQ(liczba("select count(*) from KONTAKTY"), 3);
    EXPECT_EQ(liczba("select count(*) from IMPEKSP"), 6);
}

TEST_F(ImportKontrahentow, TheContractorsRunCallsItsHooksAndPostsNoStages) {
    OptimaBuilder b(optima);
    b.osoba(b.kontrahent({}), {});
    Proces p = zemctl("503");
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    EXPECT_FALSE(zawiera(p.out(), "== stage")) << p.out();
    EXPECT_FALSE(zawiera(p.out(), "Kojarzenie")) << p.out();
    for (const char* hak : {"SP_ON_BEFORE_I_KONTRAHENT", "SP_ON_AFTER_I_KONTRAHENT",
                            "SP_ON_BEFORE_I_KONTAKTY", "SP_ON_AFTER_I_KONTAKTY"})
        EXPECT_EQ(
            liczba(std::string("select count(*) from HOOKI_WYWOLANIA where NAZWA = '") + hak + "'"),
            1)
            << hak;
    EXPECT_EQ(liczba("select count(*) from KONTRAHENT"), 1);
    EXPECT_EQ(liczba("select count(*) from KONTAKTY"), 1);
}
