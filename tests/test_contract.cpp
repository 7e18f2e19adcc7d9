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
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

constexpr int kTowary = 1 << 1, kKontrahenci = 1 << 2, kKontakty = 1 << 3, kFaktury = 1 << 4,
              kDokMag = 1 << 21, kStany = 1 << 22, kArchTowarow = 1 << 25,
              kArchKontrahentow = 1 << 26;

// The lock the contract database's lock procedure gives configuration 1: its key says the
// object, since the table has no other column.
constexpr int kBlokadaKonfiguracji1 = 105 * 1000000 + 1;

bool zawiera(const std::string& s, const std::string& t) {
    return s.find(t) != std::string::npos;
}
#define EXPECT_HAS(s, t) EXPECT_TRUE(zawiera(s, t)) << "no \"" << (t) << "\" in:\n" << (s)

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
    int liczba(const std::string& query) { return nemro.wartosc(query).asInt(); }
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
    const Przypadek przypadki[] = {
        {"550",
         {"Nowych łącznie: 1", "Nowych: 1, starych: 0, odrzucono: 0",
          "Nowych: 1, starych: 0, "
          "zaktualizowanych: 0",
          "Wszystkie faktury i wpłaty są zgodne", "IMPORT ZAKOŃCZONY"}},
        {"502", {"Nowych łącznie: 1"}},
        {"503", {"Nowych: 1, starych: 0, zaktualizowanych: 0"}},
        {"510", {"Wszystkie faktury i wpłaty są zgodne"}},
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
