// A Nemro database made of nothing but the tables, columns and procedures the program names,
// whose procedures give fixed answers: every run mode and the administrative commands through
// zemctl, behind the Firebird server and embedded, as they run against the reference database.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "OptimaBuilder.h"
#include "TestHelpers.h"
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

// The lock the contract database's lock procedure gives configuration 1: its key says the
// object, since the table has no other column.
constexpr int kBlokadaKonfiguracji1 = 105 * 1000000 + 1;

enum class Dostep { Serwer, Wbudowana };

class Kontrakt : public ImportNaSerwerze, public ::testing::WithParamInterface<Dostep> {
protected:
    void SetUp() override {
        przygotuj("logi-kontrakt");
        if (IsSkipped()) return;
        nemro = nowaBazaNaSerwerze(true);
        // Embedded, the database is its plain path: zemctl's worker opens it without a server,
        // as do the statements of the test.
        if (GetParam() == Dostep::Wbudowana) nemro.name = nemro.path;
        const auto& o = optimaServer();
        // The reference Optima database holds the operators too, so it serves as both sources.
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, INFOBLOB, "
                  "DATANASTEPNEGO, INTERWALAUTOIMP) values (1, :S, :K, :L, :H, 1, :O, :D, -1, 1, "
                  "0, 'C_CENY_IMPORT_DETAL=1', :N, :I)",
                  {o.dataSource, o.dataSource, o.user, o.password,
                   kTowary | kKontrahenci | kKontakty | kFaktury | kDokMag | kStany | kArchTowarow |
                       kArchKontrahentow,
                   logi, Value::dateTime(zem::nowLocal() + 1), Value::dateTime(1.0)});
    }

    // One of each thing a full run reads: a warehouse, goods with a price and stock, a
    // contractor with a contact person, an operator, an invoice with a line and a payment, and
    // a warehouse document with a line.
    void danePelne() {
        OptimaBuilder b(optima);
        int mag = b.magazyn();
        int twr = b.towar();
        b.cena(twr, 1, 10.0);
        b.ilosc(twr, mag, 5);
        int knt = b.kontrahent();
        b.osoba(knt);
        b.operatorOptimy();
        int fak = b.dokument({{"TrN_PodID", knt}, {"TrN_MagZrdId", mag}});
        b.pozycja(fak, {{"TrE_TwrId", twr}});
        b.wplata(fak, 10.0);
        int dok = b.dokument({{"TrN_TypDokumentu", 306}, {"TrN_MagZrdId", mag}});
        b.pozycja(dok, {{"TrE_TwrId", twr}});
    }

    Proces zemctl(std::vector<std::string> argv) {
        argv.insert(argv.begin(), sciezkaZemctl());
        argv.insert(argv.end(), {"--worker", sciezkaWorkera()});
        return Proces(argv);
    }
    Proces run(const std::string& tryb) {
        return zemctl({"run", "--nemro", nemro.name, "--config", "1", "--mode", tryb,
                       "--journal-dir", tempDir() + "/dzienniki-kontrakt"});
    }
    // zemctl list: its lines, and what it said on standard error.
    std::pair<std::vector<std::string>, std::string> lista() {
        Proces l = zemctl({"list", "--nemro", nemro.name});
        EXPECT_EQ(l.czekaj(), 0) << l.out() << l.err();
        std::vector<std::string> wiersze;
        std::istringstream linie(l.out());
        for (std::string w; std::getline(linie, w);) wiersze.push_back(w);
        return {wiersze, l.err()};
    }
};

std::string nazwaDostepu(const ::testing::TestParamInfo<Dostep>& i) {
    return i.param == Dostep::Serwer ? "Serwer" : "Wbudowana";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Nemro, Kontrakt, ::testing::Values(Dostep::Serwer, Dostep::Wbudowana),
                         nazwaDostepu);

// Each mode runs to its end: the check before it, the lock, the stages with the procedures'
// fixed answers ("added" with a new identifier), the hooks and the close, which releases the
// lock and the run mark.
TEST_P(Kontrakt, EveryRunModeEndsNormallyAndReleasesItsLock) {
    danePelne();
    struct Przypadek {
        const char* tryb;
        std::vector<std::string> linie;
    };
    const std::string towary = "  Nowych łącznie: 1, starych łącznie: 0, odrzutow łącznie: 0, "
                               "zaktualizowanych łącznie: 0\n";
    const std::string stany = "  Nowych: 1, starych: 0, odrzucono: 0, zaktualizowanych: 0, "
                              "pominięto: 0\n";
    const std::string kontrahenci = "\nNowych: 1, starych: 0, zaktualizowanych: 0, błędnych";
    const std::string faktury = "\nNowych: 1, starych (bez zmian): 0, zaktualizowanych: 0";
    const std::string pozycjeFaktur =
        "  Nowych: 1, zaktualizowanych: 0, starych :0, brak nagłówka: 0, brak towaru: 0\n";
    const std::string wplaty = "\nNowych: 1, zaktualizowanych: 0, starych :0, bez nagłówka: 0\n";
    const std::string dokumentyMag = "\n  Nowych: 1, starych: 0, zaktualizowanych: 0\n";
    const std::string pozycjeMag =
        "\n  Nowych: 1, starych: 0, zaktualizowanych: 0, pominięto: 0, brak nagłówka: 0\n";
    const Przypadek przypadki[] = {
        {"550",
         {towary, stany, kontrahenci, faktury, pozycjeFaktur, wplaty, dokumentyMag, pozycjeMag,
          "Cały import zakończony pomyślnie!"}},
        {"502", {towary}},
        {"503", {kontrahenci, "Rozpoczynam import kontaktów..."}},
        {"510", {faktury, pozycjeFaktur, wplaty, "Wszystkie faktury i wpłaty są zgodne"}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.tryb);
        nemro.sql("update KONFIMPORT set JESTURUCHOMIONY = 1 where IDKONFIMPORT = 1");
        Proces r = run(p.tryb);
        ASSERT_EQ(r.czekaj(std::chrono::seconds(300)), 0) << r.out() << r.err();
        EXPECT_EQ(r.err().find("zemoptima:"), std::string::npos) << r.err();
        for (const auto& l : p.linie) EXPECT_HAS(r.out(), l);
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
        EXPECT_TRUE(nemro.wartosc("select JESTURUCHOMIONY from KONFIMPORT where IDKONFIMPORT = 1")
                        .isNull());
        EXPECT_FALSE(
            nemro.wartosc("select DATAOSTATNIEGO from KONFIMPORT where IDKONFIMPORT = 1").isNull());
    }
}

// The issue a customer's database showed first: its lock rows hold nothing but their key. The
// check before the run, list, check and unlock show less, and nothing of it stops a run; a
// refused run names the holder as the lock procedure describes it, and unlock releases a lock
// it cannot attribute only when told its id.
TEST_P(Kontrakt, TheAdministrativeCommandsWorkWithLockRowsOfNothingButTheirKey) {
    danePelne();
    {
        Proces c = zemctl({"check", "--nemro", nemro.name, "--config", "1"});
        int kod = c.czekaj();
        EXPECT_TRUE(kod == 0 || kod == 1) << kod << c.out() << c.err();
        EXPECT_HAS(c.out(), "Configuration 1 of the Nemro database " + nemro.name + "\n");
        EXPECT_HAS(c.out(), "  - goods with their prices");
    }
    {
        auto [wiersze, bledy] = lista();
        ASSERT_EQ(wiersze.size(), 2u);
        EXPECT_HAS(wiersze[0], "RUN MARK");
        EXPECT_FALSE(zawiera(wiersze[0], "NAME") || zawiera(wiersze[0], "LOCK")) << wiersze[0];
        EXPECT_EQ(wiersze[1].rfind("1 ", 0), 0u) << wiersze[1];
        EXPECT_HAS(wiersze[1], "1d 00:00:00");
        EXPECT_HAS(bledy, "no lock is shown");
    }

    // Another import holds configuration 1.
    nemro.sql("insert into BLOKADY (IDBLOKADY) values (" + std::to_string(kBlokadaKonfiguracji1) +
              ")");
    nemro.sql("update KONFIMPORT set JESTURUCHOMIONY = 1 where IDKONFIMPORT = 1");
    {
        Proces r = run("550");
        EXPECT_EQ(r.czekaj(), 3) << r.out() << r.err();
        EXPECT_HAS(r.err(), "zemoptima: configuration 1 is locked by another import: Obiekt "
                            "105/1 jest zablokowany, by inna sesja\n");
        EXPECT_HAS(r.err(), "release the lock with: zemctl unlock --nemro " + nemro.name +
                                " --config 1 --worker ");
        EXPECT_TRUE(
            nemro.wartosc("select DATAOSTATNIEGO from KONFIMPORT where IDKONFIMPORT = 1").isNull());
    }
    {
        Proces u = zemctl({"unlock", "--nemro", nemro.name, "--config", "1"});
        EXPECT_EQ(u.czekaj(), 2) << u.out() << u.err();
        EXPECT_HAS(u.err(), "cannot be told from the others");
        EXPECT_HAS(u.err(), "--config 1 --lock ID");
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 1);
    }
    const std::string klucz = std::to_string(kBlokadaKonfiguracji1);
    {
        Proces u = zemctl({"unlock", "--nemro", nemro.name, "--config", "1", "--lock", klucz});
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_HAS(u.out(), "released the lock of configuration 1 (lock " + klucz + ")");
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 0);
        EXPECT_TRUE(nemro.wartosc("select JESTURUCHOMIONY from KONFIMPORT where IDKONFIMPORT = 1")
                        .isNull());
    }
    {
        Proces u = zemctl({"unlock", "--nemro", nemro.name, "--config", "1", "--lock", klucz});
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_HAS(u.out(), "there is no lock " + klucz + "; nothing to release");
    }
    Proces r = run("502");
    EXPECT_EQ(r.czekaj(std::chrono::seconds(300)), 0) << r.out() << r.err();
}

// Lock rows that say whose they are, but not who took them nor when: list and unlock attribute
// the lock and show what there is; a named lock of another configuration is not released.
TEST_P(Kontrakt, LockRowsThatSayWhoseTheyAreAreShownAsFarAsTheyGo) {
    nemro.sql("alter table BLOKADY add TYPOBIEKTU integer, add IDOBIEKTU integer, "
              "add OPIS varchar(255)");
    nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, SERWER) values (2, 'inny')");
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, OPIS) values (:B, 105, 1, "
              "'import w toku')",
              {kBlokadaKonfiguracji1});
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU) values (:B, 105, 2)",
              {kBlokadaKonfiguracji1 + 1});
    {
        auto [wiersze, bledy] = lista();
        ASSERT_EQ(wiersze.size(), 3u);
        EXPECT_HAS(wiersze[0], "LOCK");
        EXPECT_EQ(wiersze[1].rfind("1 ", 0), 0u) << wiersze[1];
        EXPECT_EQ(wiersze[1].substr(wiersze[1].size() - 2), " ?") << wiersze[1];
        EXPECT_EQ(bledy, "");
    }
    {
        Proces u = zemctl({"unlock", "--nemro", nemro.name, "--config", "1", "--lock",
                           std::to_string(kBlokadaKonfiguracji1 + 1)});
        EXPECT_EQ(u.czekaj(), 2) << u.out() << u.err();
        EXPECT_HAS(u.err(), "is not the lock of configuration 1");
        EXPECT_EQ(liczba("select count(*) from BLOKADY"), 2);
    }
    {
        Proces u = zemctl({"unlock", "--nemro", nemro.name, "--config", "1"});
        EXPECT_EQ(u.czekaj(), 0) << u.out() << u.err();
        EXPECT_HAS(u.out(), "released the lock of configuration 1 (lock " +
                                std::to_string(kBlokadaKonfiguracji1) + ", import w toku)");
        EXPECT_EQ(liczba("select count(*) from BLOKADY where IDOBIEKTU = 2"), 1);
    }
}
