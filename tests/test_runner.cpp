// The stage runner on its own: a small stage of the test, whose rows are numbers read from the
// PostgreSQL server of scripts/test and whose procedure writes them to a table of an embedded
// Nemro database. Each transaction policy meets a pass whose rows all succeed, one whose row fails
// in the stage's own work, one whose call fails among others of its batch, a lock held by another
// transaction, and a pass the stage stops; each case runs with batches and one call at a time.
// The transaction trace shows what was started, committed and rolled back, and asked of a
// transaction that was not open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Settings.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"

namespace fs = std::filesystem;
using zem::TTransakcja;

namespace {

class Nagrywacz : public zem::KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t k, int64_t, int64_t, const std::string* a) override {
        if (k == zem::msg::BLAD) bledy.push_back(a ? *a : "");
        return true;
    }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
    std::vector<std::string> bledy;
};

// What happens to which row of the pass: rows 1 to 3 fill a page and call the procedure, row 4
// is a page of its own and calls nothing.
struct Zdarzenia {
    int zlyWiersz = 0;    // this row fails in the stage's own work
    int zleWywolanie = 0; // this row's call raises in the procedure
    int zablokowany = 0;  // this row's call meets a lock of another transaction
    int zatrzymanyNa = 0; // the stage stops the pass at this row
};

const zem::TOpisEtapu kOpis{0, 0, 0, false, "", "Etap testowy", "test", "", 0, 0, false, false};

struct Rekord {
    int Id = 0;
};

class EtapTestowy : public zem::TEtapRekordow<Rekord> {
public:
    EtapTestowy(zem::TThOptimaImp& watek, zem::odbc::Database& optima, TTransakcja rodzaj,
                Zdarzenia z)
        : TEtapRekordow(watek, kOpis, watek.dmZem.IBSP, "OID"), q_(optima), z_(z) {
        Transakcja = {rodzaj, "T"};
        Strony.WierszyNaStrone = 3;
    }

    std::vector<std::string> wyniki; // the rows' turns: "id:outcome id", "id:-"
    std::optional<int> nieudany;     // the record the failure report got
    std::optional<int> biezacy;      // the stage's own record, when it got none

private:
    zem::odbc::Statement& Zapytanie() override { return q_; }

    bool UstawStrone(zem::odbc::Statement& q) override {
        q.setSql("SELECT g AS ID FROM generate_series(1, 4) g WHERE g > :PO ORDER BY g LIMIT 3");
        q.setParam("PO", po_);
        return true;
    }

    bool Wiersz(const zem::odbc::Statement& q) override {
        r_.Id = q.field("ID").asInt();
        po_ = r_.Id;
        if (r_.Id == z_.zatrzymanyNa) {
            w.Terminate();
            return false;
        }
        if (r_.Id == z_.zlyWiersz) throw zem::Error("wiersz zepsuty");
        if (r_.Id == 4) {
            Wiersze.Dolacz(r_);
            return true;
        }
        const bool przezEtap = Transakcja.Rodzaj == TTransakcja::PrzezEtap ||
                               Transakcja.Rodzaj == TTransakcja::PrzezEtapZatwierdzanaBezPytania ||
                               Transakcja.Rodzaj == TTransakcja::PrzezEtapWycofywanaBezPytania;
        if (przezEtap && !tr.active()) zem::RozpocznijTransakcje(tr, Transakcja.Etykieta);
        Wiersze.Wyslij({{"IID", r_.Id}, {"IZLY", r_.Id == z_.zleWywolanie ? 1 : 0}}, r_);
        return true;
    }

    void Wynik(const Rekord& r, const zem::TOdpowiedz* odp) override {
        wyniki.push_back(odp ? fmt::format("{}:{}", r.Id, odp->Id) : fmt::format("{}:-", r.Id));
    }

    zem::TBlad PrzyBledzie(const Rekord* r) override {
        if (r)
            nieudany = r->Id;
        else
            biezacy = r_.Id;
        return {};
    }

    zem::odbc::Statement q_;
    Zdarzenia z_;
    Rekord r_;
    int po_ = 0;
};

// A case: the policy, what happens in the pass, and what it gives one call at a time; where a
// batch gives something else (its rows are read before their calls go), the batch's own.
struct Przypadek {
    const char* nazwa;
    TTransakcja rodzaj;
    Zdarzenia zdarzenia;
    std::vector<std::string> slad;        // the trace: operation and outcome
    std::vector<int> zapisane = {};       // the rows committed in Nemro
    std::vector<std::string> wyniki = {}; // the rows' turns
    std::optional<int> nieudany = {};     // the record of the failed call in the report
    std::optional<int> biezacy = {};      // the stage's own row in a report without one
    const char* blad = nullptr;           // in the report, or nullptr: none
    std::optional<std::vector<std::string>> sladPaczki = {};
    std::optional<std::vector<std::string>> wynikiPaczki = {};
    std::optional<int> nieudanyPaczki = {};
};

// Started, already open; committed, none to commit; rolled back, none to roll back.
const std::vector<std::string> ST{"ST OK"}, SIN{"ST SIN"}, CT{"CT OK"}, CNO{"CT CNO"}, RT{"RT OK"},
    RNO{"RT RNO"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Zdarzenia kWszystkie{}, kZlyWiersz{4, 0, 0, 0}, kZleWywolanie{0, 2, 0, 0},
    kBlokada{0, 0, 2, 0}, kZatrzymany{0, 0, 0, 3};
const std::vector<std::string> kTrzy{"1:10", "2:20", "3:30"},
    kWszystkieWyniki = kTrzy + std::vector<std::string>{"4:-"};

const Przypadek kPrzypadki[] = {
    // Rows start the transaction; commits and rollbacks ask whether it is open.
    {"row", TTransakcja::PrzezWiersz, kWszystkie, ST + CT + ST + CT, {1, 2, 3}, kWszystkieWyniki},
    {"row",
     TTransakcja::PrzezWiersz,
     kZlyWiersz,
     ST + CT + ST + RT,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "Wyjątek(1): 0 - wiersz zepsuty"},
    {"row", TTransakcja::PrzezWiersz, kZleWywolanie, ST + RT, {}, {"1:10"}, 2, {}, "odrzucony"},
    {"row",
     TTransakcja::PrzezWiersz,
     kBlokada,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     {},
     std::vector<std::string>{},
     1},
    {"row", TTransakcja::PrzezWiersz, kZatrzymany, ST, {}, {"1:10", "2:20"}},
    // The same, and what is open after the pass is committed, even when it was stopped.
    {"row, committed at the end",
     TTransakcja::PrzezWierszZatwierdzanaNaKoncu,
     kWszystkie,
     ST + CT + ST + CT,
     {1, 2, 3},
     kWszystkieWyniki},
    {"row, committed at the end",
     TTransakcja::PrzezWierszZatwierdzanaNaKoncu,
     kZlyWiersz,
     ST + CT + ST + RT,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "wiersz zepsuty"},
    {"row, committed at the end",
     TTransakcja::PrzezWierszZatwierdzanaNaKoncu,
     kZleWywolanie,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "odrzucony"},
    {"row, committed at the end",
     TTransakcja::PrzezWierszZatwierdzanaNaKoncu,
     kBlokada,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     {},
     std::vector<std::string>{},
     1},
    {"row, committed at the end",
     TTransakcja::PrzezWierszZatwierdzanaNaKoncu,
     kZatrzymany,
     ST + CT,
     {1, 2},
     {"1:10", "2:20"}},
    // Every row starts it, every commit is made without asking.
    {"every row",
     TTransakcja::KazdyWiersz,
     kWszystkie,
     ST + SIN + SIN + CT + ST + CT,
     {1, 2, 3},
     kWszystkieWyniki},
    {"every row",
     TTransakcja::KazdyWiersz,
     kZlyWiersz,
     ST + SIN + SIN + CT + ST + RT,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "wiersz zepsuty"},
    {"every row",
     TTransakcja::KazdyWiersz,
     kZleWywolanie,
     ST + SIN + RT,
     {},
     {"1:10"},
     2,
     {},
     "odrzucony",
     ST + SIN + SIN + RT},
    {"every row",
     TTransakcja::KazdyWiersz,
     kBlokada,
     ST + SIN + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     ST + SIN + SIN + RT,
     std::vector<std::string>{},
     1},
    {"every row", TTransakcja::KazdyWiersz, kZatrzymany, ST + SIN + SIN, {}, {"1:10", "2:20"}},
    // The stage starts it where a row calls the procedure; commits and rollbacks ask.
    {"stage", TTransakcja::PrzezEtap, kWszystkie, ST + CT, {1, 2, 3}, kWszystkieWyniki},
    {"stage",
     TTransakcja::PrzezEtap,
     kZlyWiersz,
     ST + CT,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "wiersz zepsuty"},
    {"stage", TTransakcja::PrzezEtap, kZleWywolanie, ST + RT, {}, {"1:10"}, 2, {}, "odrzucony"},
    {"stage",
     TTransakcja::PrzezEtap,
     kBlokada,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     {},
     std::vector<std::string>{},
     1},
    {"stage", TTransakcja::PrzezEtap, kZatrzymany, ST, {}, {"1:10", "2:20"}},
    // The same, and every commit is made without asking: the page of a row without a call too.
    {"stage, committed without asking",
     TTransakcja::PrzezEtapZatwierdzanaBezPytania,
     kWszystkie,
     ST + CT + CNO,
     {1, 2, 3},
     kWszystkieWyniki},
    {"stage, committed without asking",
     TTransakcja::PrzezEtapZatwierdzanaBezPytania,
     kZlyWiersz,
     ST + CT,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "wiersz zepsuty"},
    {"stage, committed without asking",
     TTransakcja::PrzezEtapZatwierdzanaBezPytania,
     kZleWywolanie,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "odrzucony"},
    {"stage, committed without asking",
     TTransakcja::PrzezEtapZatwierdzanaBezPytania,
     kBlokada,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     {},
     std::vector<std::string>{},
     1},
    {"stage, committed without asking",
     TTransakcja::PrzezEtapZatwierdzanaBezPytania,
     kZatrzymany,
     ST,
     {},
     {"1:10", "2:20"}},
    // The same as the stage's, and a failure rolls back without asking.
    {"stage, rolled back without asking",
     TTransakcja::PrzezEtapWycofywanaBezPytania,
     kWszystkie,
     ST + CT,
     {1, 2, 3},
     kWszystkieWyniki},
    {"stage, rolled back without asking",
     TTransakcja::PrzezEtapWycofywanaBezPytania,
     kZlyWiersz,
     ST + CT + RNO,
     {1, 2, 3},
     kTrzy,
     {},
     4,
     "wiersz zepsuty"},
    {"stage, rolled back without asking",
     TTransakcja::PrzezEtapWycofywanaBezPytania,
     kZleWywolanie,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "odrzucony"},
    {"stage, rolled back without asking",
     TTransakcja::PrzezEtapWycofywanaBezPytania,
     kBlokada,
     ST + RT,
     {},
     {"1:10"},
     2,
     {},
     "conflict",
     {},
     std::vector<std::string>{},
     1},
    {"stage, rolled back without asking",
     TTransakcja::PrzezEtapWycofywanaBezPytania,
     kZatrzymany,
     ST,
     {},
     {"1:10", "2:20"}},
};

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        zemtest::connectOptima(optima);
        zem::TPassDM::instance().reset();
        std::string path = zemtest::freshNemroDatabase();
        auto slash = path.rfind('/');
        zem::nazwaBazyNemro() = {"", path.substr(0, slash + 1), path.substr(slash + 1)};
        dm = std::make_unique<zem::TDMZem>();
        for (const char* ddl :
             {"CREATE TABLE RUNNER_ROWS (ID INTEGER NOT NULL PRIMARY KEY)",
              "CREATE TABLE RUNNER_LOCK (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)",
              "CREATE EXCEPTION EX_RUNNER 'odrzucony przez test'",
              "CREATE PROCEDURE SP_RUNNER (IID INTEGER, IZLY INTEGER) RETURNS (OAKCJA INTEGER, "
              "OID INTEGER) AS BEGIN IF (IZLY = 1) THEN EXCEPTION EX_RUNNER; UPDATE RUNNER_LOCK "
              "SET N = N + 1 WHERE ID = :IID; INSERT INTO RUNNER_ROWS (ID) VALUES (:IID); "
              "OAKCJA = 0; OID = IID * 10; END"})
            sql(ddl);
        // A lock meets the procedure at once instead of waiting for the other transaction.
        dm->Transaction.setParams({"read_committed", "rec_version", "nowait"});
        // The stage's procedure is the data module's general one, named here.
        dm->Transaction.start();
        dm->IBSP.setProcName("SP_RUNNER");
        dm->IBSP.prepare();
        dm->Transaction.commit();
        fs::remove(zem::plikSladuTransakcji());
    }
    void TearDown() override {
        fs::remove(zem::plikSladuTransakcji());
        ::unsetenv("ZEM_ROZMIARPACZKI");
        if (poprzedniRozmiar) ::setenv("ZEM_ROZMIARPACZKI", poprzedniRozmiar->c_str(), 1);
        dm.reset();
    }

    // The procedure's own ":VARIABLE"s are no parameters.
    void sql(const std::string& tekst) {
        zem::fb::Transaction t(dm->BazaDanych, "test");
        t.start();
        zem::fb::Statement q(dm->BazaDanych, t);
        q.setSqlPositional(tekst, 0);
        q.execute();
        t.commit();
    }

    std::vector<int> zapisane() {
        zem::fb::Transaction t(dm->BazaDanych, "test");
        t.start();
        zem::fb::Statement q(dm->BazaDanych, t);
        q.setSql("SELECT ID FROM RUNNER_ROWS ORDER BY ID");
        q.open();
        std::vector<int> id;
        for (; !q.eof(); q.next()) id.push_back(q.field(size_t{0}).asInt());
        q.close();
        t.commit();
        return id;
    }

    std::vector<std::string> slad() {
        std::ifstream in(zem::plikSladuTransakcji(), std::ios::binary);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            // date-time, operation, outcome, transaction, label
            std::vector<std::string> pola;
            for (size_t od = 0;;) {
                size_t tab = l.find('\t', od);
                pola.push_back(l.substr(od, tab - od));
                if (tab == std::string::npos) break;
                od = tab + 1;
            }
            if (pola.size() >= 4 && pola[3] == "Transaction")
                out.push_back(pola[1] + " " + pola[2]);
        }
        return out;
    }

    zem::odbc::Database optima{"dbOptima"};
    zem::odbc::Database konfiguracja{"dbOptimaKonf"};
    std::unique_ptr<zem::TDMZem> dm;
    std::optional<std::string> poprzedniRozmiar =
        std::getenv("ZEM_ROZMIARPACZKI")
            ? std::optional<std::string>(std::getenv("ZEM_ROZMIARPACZKI"))
            : std::nullopt;
};

} // namespace

TEST_F(Runner, EachTransactionPolicyCommitsRollsBackAndReportsAsItPromises) {
    for (const char* rozmiar : {"1", "128"}) {
        const bool paczki = std::string(rozmiar) != "1";
        ::setenv("ZEM_ROZMIARPACZKI", rozmiar, 1);
        for (const auto& p : kPrzypadki) {
            const auto& z = p.zdarzenia;
            SCOPED_TRACE(fmt::format("{}, batch {}, bad row {}, bad call {}, lock {}, stop {}",
                                     p.nazwa, rozmiar, z.zlyWiersz, z.zleWywolanie, z.zablokowany,
                                     z.zatrzymanyNa));
            sql("DELETE FROM RUNNER_ROWS");
            sql("DELETE FROM RUNNER_LOCK");
            sql("INSERT INTO RUNNER_LOCK SELECT ID, 0 FROM (SELECT 1 AS ID FROM RDB$DATABASE "
                "UNION ALL SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE) x");
            std::ofstream(zem::plikSladuTransakcji()).close();

            // Another transaction holds the row's lock until the pass is over.
            zem::fb::Transaction inna(dm->BazaDanych, "inna");
            inna.start();
            if (z.zablokowany) {
                zem::fb::Statement q(dm->BazaDanych, inna);
                q.setSql(fmt::format("UPDATE RUNNER_LOCK SET N = 1 WHERE ID = {}", z.zablokowany));
                q.execute();
            }

            auto kanal = std::make_shared<Nagrywacz>();
            auto watek =
                std::make_shared<zem::TThOptimaImp>(550, 77, kanal, *dm, optima, konfiguracja);
            watek->opcje.LogSzczegolowy = true;
            watek->opcje.KatalogLogow = zemtest::tempDir();
            {
                EtapTestowy etap(*watek, optima, p.rodzaj, z);
                etap.Wykonaj();
                const auto& wyniki = paczki && p.wynikiPaczki ? *p.wynikiPaczki : p.wyniki;
                EXPECT_EQ(etap.wyniki, wyniki);
                EXPECT_EQ(etap.nieudany,
                          paczki && p.nieudanyPaczki ? p.nieudanyPaczki : p.nieudany);
                EXPECT_EQ(etap.biezacy, p.biezacy);
            }
            inna.rollback();
            EXPECT_EQ(slad(), paczki && p.sladPaczki ? *p.sladPaczki : p.slad);
            EXPECT_EQ(zapisane(), p.zapisane);
            if (p.blad) {
                ASSERT_EQ(kanal->bledy.size(), 1u);
                EXPECT_EQ(kanal->bledy[0].rfind("Wyjątek(1): ", 0), 0u) << kanal->bledy[0];
                EXPECT_NE(kanal->bledy[0].find(p.blad), std::string::npos) << kanal->bledy[0];
            } else {
                EXPECT_EQ(kanal->bledy, std::vector<std::string>{});
            }
            EXPECT_EQ(watek->Terminated(), p.blad || z.zatrzymanyNa);
            // A pass left open (stopped under a policy that does not commit then) ends here.
            if (dm->Transaction.active()) dm->Transaction.rollback();
        }
    }
}
