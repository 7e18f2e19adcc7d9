// A procedure that fails in the middle of a stage stops the run; what the stage committed before
// the failure (every 2000 rows) stays in Nemro and nothing after it does. One case for each stage
// that commits in batches, each through zemctl on a Nemro database behind the Firebird server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ImportFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"

using namespace zemtest;
using zem::Value;

namespace {

constexpr int kTowaryWszystkieDane = 1 << 16;

void optimaSql(zem::odbc::Database& optima, const std::string& sql) {
    zem::odbc::Statement q(optima);
    q.setSql(sql);
    q.execute();
}

struct EtapZatwierdzania {
    const char* nazwa;
    int tryb;
    // The KONFIMPORT columns of the stage's configuration besides those of every configuration,
    // and whether it names the data source of the operators (the reference database).
    bool zrodloOperatorow;
    std::vector<std::pair<std::string, Value>> konfiguracja;
    // Puts the Optima rows in and makes one of them fail in Nemro; the Optima id that the
    // texts below name as {0}, where they name one.
    std::function<int(zem::odbc::Database&, const NemroSerwer&)> dane;
    std::vector<std::string> bledy;                   // on zemctl's error output
    std::string wLogu;                                // in the detailed log
    std::string wWyjsciu, brakWWyjsciu;               // on zemctl's output
    std::vector<std::pair<const char*, int>> wierszy; // the rows each table keeps
};

const EtapZatwierdzania kEtapy[] = {
    {"towary",
     502,
     false,
     {{"OPCJEIMPORTU", kTowary},
      {"OPCJEAKTUALIZACJI", kTowaryWszystkieDane},
      {"OKRESANALIZY", 0},
      {"INFOBLOB", ""},
      {"MAGAZYNDEF", ""}},
     [](zem::odbc::Database& optima, const NemroSerwer& nemro) {
         optimaSql(optima, "insert into cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, "
                           "twr_sww, twr_numerkat, twr_opis, twr_jm, twr_stawka, twr_kursl, "
                           "twr_kursm) select g, 'G' || g, 'Towar ' || g, '', '', '', '', "
                           "'szt.', 23, 1, 1 from generate_series(1, 2500) g");
         nemro.sql("CREATE TRIGGER TOWARY_TEST FOR TOWARY BEFORE INSERT AS BEGIN IF (NEW.INDEKS "
                   "= 'G2300') THEN EXCEPTION EX_NEMRO 'Towar zatrzymany przez test'; END");
         return 0;
     },
     {"error: Wyjątek(1): 0 - ", "Towar zatrzymany przez test"},
     "\r\nG2300\r\n",
     "IMPORT PRZERWANY!",
     "Nowych łącznie",
     {{"TOWARY", 2000}, {"IMPEKSP", 2000}}},
    {"kontrahenci",
     503,
     true,
     {{"OPCJEIMPORTU", kKontrahenci | kKontakty | kDokMag}, {"OKRESANALIZY", 0}},
     [](zem::odbc::Database& optima, const NemroSerwer& nemro) {
         optimaSql(optima, "INSERT INTO cdn.kontrahenci (knt_kod, knt_nazwa1, knt_ts_zal, "
                           "knt_ts_mod) SELECT 'K' || g, 'Kontrahent ' || g, localtimestamp, "
                           "localtimestamp FROM generate_series(1, 2010) g");
         nemro.sql("create exception EX_TEST 'zepsuty kontrahent'");
         nemro.sql("create trigger KONTRAHENT_TEST for KONTRAHENT before insert as begin if "
                   "(NEW.SKROT = 'K2005') then exception EX_TEST; end");
         return 0;
     },
     {"error: Wyjątek(1): 0 - ", "zepsuty kontrahent"},
     "",
     "IMPORT PRZERWANY!",
     "Nowych: ",
     {{"KONTRAHENT", 2000}, {"IMPEKSP", 2000}}},
    // The header's page is committed before its lines.
    {"pozycje_faktur",
     510,
     true,
     {{"OPCJEIMPORTU", kFaktury | kTypFpf},
      {"OKRESANALIZY", -1},
      {"IDODDZIALU", 3},
      {"NAZWASKROTKON", "DETAL"},
      {"INFOBLOB", ""}},
     [](zem::odbc::Database& optima, const NemroSerwer& nemro) {
         OptimaBuilder b(optima);
         const int mag = b.magazyn();
         const int alfa = b.kontrahent({{"Knt_Kod", "ALFA"}});
         const int twr = b.towar();
         const int dok = b.dokument({{"TrN_PodID", alfa}, {"TrN_MagZrdId", mag}});
         optimaSql(optima,
                   fmt::format("INSERT INTO cdn.traelem (tre_trnid, tre_typdokumentu, tre_lp, "
                               "tre_twrid, tre_twrnazwa, tre_jm, tre_stawka, tre_typnb, "
                               "tre_ilosc, tre_iloscjmkw, tre_waluta, tre_cena0, tre_cenat, "
                               "tre_wartoscnetto) SELECT {}, 302, g, {}, CASE WHEN g = 2300 "
                               "THEN 'ZEPSUTA' ELSE 'Pozycja' END, 'szt.', 23, 1, 1, 1, 'PLN', "
                               "1, 1, 1 FROM generate_series(1, 2500) g",
                               dok, twr));
         b.wplata(dok, 10);
         nemro.sql("CREATE TRIGGER FAKDETAIL_ZEPSUTA FOR FAKDETAIL BEFORE INSERT AS BEGIN IF "
                   "(NEW.NAZWA = 'ZEPSUTA') THEN EXCEPTION EX_NEMRO 'pozycja zepsuta'; END");
         return dok;
     },
     {"error: TrN_NumerPelny: FA/{0}/2024\r\nTrE_Lp: 2300\r\nTrE_TwrNazwa: ZEPSUTA\r\nIlosc: "
      "1\r\nTrE_WartoscNetto:1",
      "error: Wyjątek(1): 0 - ", "pozycja zepsuta"},
     "",
     "IMPORT PRZERWANY!",
     "Rozpoczynam import zapisów księgowych",
     {{"FAKHEAD", 1}, {"FAKDETAIL", 2000}, {"FAKWPLATY", 0}}},
};

// Test names and failure messages show the stage, not the bytes of its row.
void PrintTo(const EtapZatwierdzania& e, std::ostream* os) {
    *os << e.nazwa;
}

class Zatwierdzanie : public ImportNaSerwerze,
                      public ::testing::WithParamInterface<EtapZatwierdzania> {
protected:
    void SetUp() override {
        przygotuj("logi-zatwierdzanie");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        std::vector<std::pair<std::string, Value>> kolumny = {
            {"IDKONFIMPORT", 1}, {"NAZWA", "test"},     {"SERWER", o.dataSource},
            {"LOGIN", o.user},   {"HASLO", o.password}, {"OPCJE", 1},
            {"KATALOG1", logi},  {"WERSJAZRODLA", 1}};
        if (GetParam().zrodloOperatorow) kolumny.emplace_back("SCIEZKA", o.dataSource);
        for (const auto& k : GetParam().konfiguracja) kolumny.push_back(k);
        std::string nazwy, parametry;
        std::vector<Value> wartosci;
        for (size_t i = 0; i < kolumny.size(); ++i) {
            nazwy += (i ? ", " : "") + kolumny[i].first;
            parametry += fmt::format("{}:P{}", i ? ", " : "", i);
            wartosci.push_back(kolumny[i].second);
        }
        nemro.sql(fmt::format("insert into KONFIMPORT ({}) values ({})", nazwy, parametry),
                  wartosci);
    }
};

TEST_P(Zatwierdzanie, AFailingProcedureStopsTheRunAndTheCommittedBatchesStay) {
    const EtapZatwierdzania& e = GetParam();
    const int id = e.dane(optima, nemro);
    const WynikZemctl w = uruchomZemctl(nemro, logi, e.tryb);
    EXPECT_EQ(w.kod, 1) << w.out << w.err;
    for (const auto& b : e.bledy) EXPECT_HAS(w.err, fmt::format(fmt::runtime(b), id));
    if (!e.wLogu.empty()) {
        EXPECT_HAS(w.log, e.wLogu);
    }
    EXPECT_HAS(w.out, e.wWyjsciu);
    EXPECT_LACKS(w.out, e.brakWWyjsciu);
    for (const auto& [tabela, n] : e.wierszy)
        EXPECT_EQ(liczba(std::string("select count(*) from ") + tabela), n) << tabela;
}

INSTANTIATE_TEST_SUITE_P(PoEtapach, Zatwierdzanie, ::testing::ValuesIn(kEtapy),
                         [](const auto& etap) { return std::string(etap.param.nazwa); });

} // namespace
