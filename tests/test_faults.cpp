// Faults during a run, on real servers: a database server that stops or freezes in the middle
// of a stage, a termination request at a random row of each stage, a controller that vanishes,
// a log directory that is missing, closed or full. Each run must end with its error report and
// end report, leave in Nemro only what it committed, leave the run lock as the close request
// decides, and the next runs must bring Nemro to what an import without the fault gives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sys/mount.h>
#include <thread>

#include "FaultFixture.h"
#include "NemroFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "engine/Komunikaty.h"

namespace fs = std::filesystem;
using namespace zemtest;
namespace msg = zem::msg;
using Msg = zem::messages::Message;

namespace {

class Awarie : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PGHOST") || !std::getenv("PGPORT"))
            GTEST_SKIP() << "no PostgreSQL server named (PGHOST, PGPORT)";
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        logi = tempDir() + "/logi";
        fs::create_directories(logi);
    }

    NemroSerwer nowaNemro(const FirmaOptimy& optima, const std::string& katalog = {}) {
        NemroSerwer n = nowaBazaNaSerwerze();
        odsunIdentyfikatory(n);
        konfiguracjaPelna(n, optima, katalog.empty() ? logi : katalog);
        return n;
    }

    // One run driven to its end and closed; the controller stays for the test to look at. The
    // start's result is the lock id unless the run is expected to find the lock taken.
    std::unique_ptr<Kontroler> przebieg(const NemroSerwer& nemro,
                                        const Kontroler::Akcja& akcja = {},
                                        bool blokadaZajeta = false) {
        auto k = std::make_unique<Kontroler>(nemro.name);
        EXPECT_TRUE(k->uchwyt) << k->worker->err();
        int64_t wynik = k->start();
        if (blokadaZajeta)
            EXPECT_EQ(wynik, 0);
        else
            EXPECT_GT(wynik, 0) << k->worker->err();
        EXPECT_TRUE(k->czekajNaKoniec(akcja)) << "no end report\n" << k->log() << k->worker->err();
        kodWyjscia = k->zamknij();
        return k;
    }

    // What a finished run leaves to compare with another run of the same data: Nemro, the
    // reports that carry no time or rate, and the log file's lines, each masked alike.
    Przebieg zebrany(const NemroSerwer& n, const Kontroler& k, const std::string& katalog) {
        Przebieg w;
        w.nemro = zrzutNemro(n);
        for (const auto& m : k.odebrane)
            if (!m.text || !liniaTempa(*m.text))
                w.raporty.push_back(fmt::format("{} {} {}", m.number, m.wParam,
                                                m.text ? maskujPrzebieg(*m.text, katalog)
                                                       : std::to_string(m.lParam)));
        for (const auto& e : fs::directory_iterator(katalog)) {
            if (e.path().filename().string().rfind("optima_2", 0) != 0) continue;
            for (const auto& l : linieBezRoznic(czytaj(e.path()), katalog)) w.log.push_back(l);
        }
        return w;
    }

    // A run without faults: it ends normally, the run after it changes nothing, and Nemro
    // holds what an import without faults gives.
    void zbiezna(const NemroSerwer& nemro, const std::vector<std::string>& wzorzec) {
        auto k = przebieg(nemro);
        EXPECT_EQ(k->koniec(), 0) << k->log() << k->worker->err();
        EXPECT_EQ(kodWyjscia, 0);
        auto k2 = przebieg(nemro);
        EXPECT_EQ(k2->koniec(), 0);
        EXPECT_EQ(zmianyWLogu(k2->log()), std::vector<std::string>{}) << k2->log();
        auto zrzut = zrzutNemro(nemro);
        EXPECT_TRUE(zrzut == wzorzec) << roznica(wzorzec, zrzut);
        EXPECT_EQ(polowiczneWiersze(nemro), std::vector<std::string>{});
        EXPECT_EQ(nemro.wartosc("select count(*) from BLOKADY").asInt(), 0);
    }

    // The import of the same data without faults, on a Nemro of its own; its progress steps
    // per stage block (1-based) in kroki.
    std::vector<std::string> wzorzec(const FirmaOptimy& optima, std::vector<int>* kroki = nullptr) {
        NemroSerwer n = nowaNemro(optima);
        auto k = przebieg(n, [&](Kontroler& kk, const Msg& m) {
            if (!kroki) return;
            if (m.number == msg::ETAP && m.wParam != 0) kroki->push_back(0);
            if (m.number == msg::POSTEP && m.wParam == 2 && kk.miejsce.blok > 0 &&
                kk.miejsce.blok <= static_cast<int>(kroki->size()))
                kroki->at(static_cast<size_t>(kk.miejsce.blok - 1)) = kk.miejsce.krok;
        });
        EXPECT_EQ(k->koniec(), 0) << k->log();
        EXPECT_NE(k->log().find("Cały import zakończony pomyślnie!"), std::string::npos);
        return zrzutNemro(n);
    }

    // What every run that a fault ends must show: the error report before the end report,
    // which says "interrupted", and nothing half written in Nemro.
    void przerwanyZBledem(const Kontroler& k, const NemroSerwer& nemro) {
        EXPECT_EQ(k.koniec(), 1) << k.log();
        ASSERT_GE(k.pozycja(msg::BLAD), 0) << k.log();
        int ostatniBlad = -1;
        for (size_t i = 0; i < k.odebrane.size(); ++i)
            if (k.odebrane[i].number == msg::BLAD) ostatniBlad = static_cast<int>(i);
        EXPECT_LT(ostatniBlad, k.pozycja(msg::KONIEC));
        EXPECT_NE(k.log().find("IMPORT PRZERWANY!"), std::string::npos);
        EXPECT_EQ(polowiczneWiersze(nemro), std::vector<std::string>{});
    }

    std::string logi;
    int kodWyjscia = -2;
};

std::string bledy(const Kontroler& k) {
    std::string s;
    for (const auto& t : k.teksty(msg::BLAD)) s += t + "\n";
    return s;
}

bool plik(const std::string& dir, const std::string& nazwa) {
    return fs::exists(fs::path(dir) / nazwa);
}

int64_t liczba(const NemroSerwer& n, const std::string& sql) {
    return n.wartosc(sql).asInt64();
}

// The rows of a table in a dump.
int64_t wierszy(const std::vector<std::string>& zrzut, const std::string& tabela) {
    return std::count_if(zrzut.begin(), zrzut.end(),
                         [&](const std::string& l) { return l.rfind(tabela + " ", 0) == 0; });
}

} // namespace

// A termination request at a random row of every stage block in turn: each run ends as
// interrupted with what it committed, and a run after the last brings Nemro to the content of
// an import without interruptions. ZEM_LONG_TESTS=1 goes through more seeds.
TEST_F(Awarie, ATerminationRequestAtARandomRowOfEachStage) {
    FirmaOptimy optima(40);
    std::vector<int> kroki;
    auto wzor = wzorzec(optima, &kroki);
    ASSERT_GE(kroki.size(), 15u); // every stage block of a full run

    std::vector<unsigned> ziarna = {20261216u};
    if (dlugieTesty()) ziarna.insert(ziarna.end(), {1u, 2u, 3u, 4u});
    for (unsigned ziarno : ziarna) {
        SCOPED_TRACE("seed " + std::to_string(ziarno));
        std::mt19937 los(ziarno);
        NemroSerwer nemro = nowaNemro(optima);
        for (int blok = 1; blok <= static_cast<int>(kroki.size()); ++blok) {
            int krok =
                std::uniform_int_distribution<int>(0, kroki[static_cast<size_t>(blok - 1)])(los);
            SCOPED_TRACE("block " + std::to_string(blok) + " step " + std::to_string(krok));
            bool wyslane = false;
            auto k = przebieg(nemro, [&](Kontroler& kk, const Msg&) {
                if (!wyslane && kk.miejsce.blok == blok && kk.miejsce.krok >= krok) {
                    wyslane = true;
                    kk.przerwij(); // the worker goes on meanwhile: it stops a row or two later
                }
            });
            ASSERT_TRUE(wyslane);
            std::cout << "[ block " << blok << " of " << kroki.size() << ", step " << krok << " of "
                      << kroki[static_cast<size_t>(blok - 1)] << " ] end report " << k->koniec()
                      << std::endl;
            EXPECT_EQ(kodWyjscia, 0) << k->worker->err();
            EXPECT_EQ(bledy(*k), "");
            std::string log = k->log();
            bool skonczony = log.find("Cały import zakończony pomyślnie!") != std::string::npos;
            // Only a request that comes after the last row of the last stage finds the run done.
            if (!skonczony || blok < static_cast<int>(kroki.size())) {
                EXPECT_EQ(k->koniec(), 1) << log;
                EXPECT_NE(log.find("IMPORT PRZERWANY!"), std::string::npos) << log;
                EXPECT_FALSE(skonczony) << log;
                // Each finished block saved the log so far; a request that comes before the
                // first block has begun may leave nothing to save.
                if (blok > 1) {
                    EXPECT_TRUE(plik(logi, "optima_PRACUJE.log")) << log;
                }
            }
            EXPECT_EQ(polowiczneWiersze(nemro), std::vector<std::string>{});
            EXPECT_EQ(liczba(nemro, "select count(*) from BLOKADY"), 0);
            if (HasFatalFailure()) return;
        }
        zbiezna(nemro, wzor);
        EXPECT_FALSE(plik(logi, "optima_PRACUJE.log"));
    }
}

// The procedure calls of every stage gathered in batches: Nemro ends as it does with one call at
// a time, and the controller and the detailed log see the same lines, rejects and progress steps
// in the same order. Once with every stage, once with the goods and contractors imported on the
// spot by the stages that meet them, which sends what waits before each such import.
TEST_F(Awarie, ABatchedRunLeavesAndReportsWhatSingleCallsDo) {
    FirmaOptimy optima(40);
    struct Przypadek {
        const char* nazwa;
        int bezOpcji;                    // the import options taken off the full configuration
        std::vector<std::string> tabele; // each must get rows
    };
    const Przypadek przypadki[] = {
        {"every stage",
         0,
         {"TOWARY", "STANYMAG", "KONTRAHENT", "KONTAKTY", "FAKHEAD", "FAKDETAIL", "FAKWPLATY",
          "MAGHEAD", "MAGDETAIL"}},
        {"goods and contractors on the spot",
         (1 << 1) | (1 << 2),
         {"TOWARY", "STANYMAG", "KONTRAHENT", "FAKHEAD", "FAKDETAIL", "MAGHEAD", "MAGDETAIL"}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        auto przebiegZ = [&](const char* rozmiar) {
            SCOPED_TRACE(std::string("RozmiarPaczki ") + rozmiar);
            // The runs log into directories of their own.
            const std::string katalog = logi + "/" + std::to_string(&p - przypadki) + "-" + rozmiar;
            fs::create_directories(katalog);
            NemroSerwer n = nowaNemro(optima, katalog);
            if (p.bezOpcji)
                n.sql("update KONFIMPORT set OPCJEIMPORTU = bin_and(OPCJEIMPORTU, :O)",
                      {~p.bezOpcji});
            ::setenv("ZEM_ROZMIARPACZKI", rozmiar, 1);
            auto k = przebieg(n);
            ::unsetenv("ZEM_ROZMIARPACZKI");
            EXPECT_EQ(k->koniec(), 0) << k->log() << k->worker->err();
            return zebrany(n, *k, katalog);
        };
        const Przebieg pojedynczo = przebiegZ("1");
        const Przebieg paczkami = przebiegZ("16");
        for (const auto& t : p.tabele) EXPECT_GT(wierszy(pojedynczo.nemro, t), 0) << t;
        porownajPrzebiegi(pojedynczo, paczkami);
        EXPECT_GT(pojedynczo.raporty.size(), 100u);
        EXPECT_FALSE(pojedynczo.log.empty());
    }
}

// The production driver reads Optima as psqlODBC does: a full run through FreeTDS and the TDS
// stand-in leaves Nemro, the reports and the log as a run through psqlODBC leaves them.
TEST_F(Awarie, ARunThroughFreeTdsLeavesWhatARunThroughPsqlOdbcLeaves) {
    if (tdsDriver().empty()) GTEST_SKIP() << "no FreeTDS driver (tdsodbc)";
    // One company for both: its documents are dated when it is made.
    FirmaOptimy optima(40, false);
    auto przebiegPrzez = [&](bool freeTds) {
        SCOPED_TRACE(freeTds ? "FreeTDS" : "psqlODBC");
        const std::string katalog = logi + (freeTds ? "/freetds" : "/psqlodbc");
        fs::create_directories(katalog);
        optima.zrodlo(freeTds);
        NemroSerwer n = nowaNemro(optima, katalog);
        auto k = przebieg(n);
        EXPECT_EQ(k->koniec(), 0) << k->log() << k->worker->err();
        return zebrany(n, *k, katalog);
    };
    const Przebieg psql = przebiegPrzez(false);
    const Przebieg tds = przebiegPrzez(true);
    for (const char* t : {"TOWARY", "STANYMAG", "KONTRAHENT", "KONTAKTY", "FAKHEAD", "FAKDETAIL",
                          "FAKWPLATY", "MAGHEAD", "MAGDETAIL"})
        EXPECT_GT(wierszy(psql.nemro, t), 0) << t;
    porownajPrzebiegi(psql, tds);
}

// The controller goes away at a random row of a random stage: the worker finds no one to report
// to, finishes the run, writes its log files, releases the run and ends by itself.
TEST_F(Awarie, AControllerThatVanishesAtARandomRow) {
    FirmaOptimy optima(40);
    std::vector<int> kroki;
    auto wzor = wzorzec(optima, &kroki);
    ASSERT_GE(kroki.size(), 15u);

    int przypadki = dlugieTesty() ? 5 : 1;
    std::mt19937 los(7);
    for (int i = 0; i < przypadki; ++i) {
        int blok = std::uniform_int_distribution<int>(1, static_cast<int>(kroki.size()))(los);
        int krok = std::uniform_int_distribution<int>(0, kroki[static_cast<size_t>(blok - 1)])(los);
        SCOPED_TRACE("block " + std::to_string(blok) + " step " + std::to_string(krok));
        NemroSerwer nemro = nowaNemro(optima);
        for (const auto& e : fs::directory_iterator(logi)) fs::remove(e.path());
        Kontroler k(nemro.name);
        ASSERT_GT(k.start(), 0);
        bool znikl = false;
        k.czekajNaKoniec(
            [&](Kontroler& kk, const Msg&) {
                if (!znikl && kk.miejsce.blok == blok && kk.miejsce.krok >= krok) {
                    znikl = true;
                    kk.zniknij();
                }
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(znikl);
        EXPECT_FALSE(k.bylKoniec());
        EXPECT_EQ(k.worker->czekaj(std::chrono::seconds(120)), 0) << k.worker->err();
        EXPECT_EQ(liczba(nemro, "select count(*) from BLOKADY"), 0);
        EXPECT_EQ(
            liczba(nemro, "select count(*) from KONFIMPORT where JESTURUCHOMIONY is not null"), 0);
        // The dated log of the whole run, and no file of a run in progress.
        std::vector<std::string> pliki;
        for (const auto& e : fs::directory_iterator(logi)) pliki.push_back(e.path().filename());
        ASSERT_EQ(pliki.size(), 1u) << ::testing::PrintToString(pliki);
        EXPECT_EQ(pliki[0].rfind("optima_20", 0), 0u) << pliki[0];
        auto zrzut = zrzutNemro(nemro);
        EXPECT_TRUE(zrzut == wzor) << roznica(wzor, zrzut); // the run went on to its end
        zbiezna(nemro, wzor);
    }
}

namespace {

// The action that stops a server once the stage that begins with the log line naglowek reports
// progress at row wiersz, or, when linia is given, at its first log line that begins so (the
// worker waits for the controller to take a log line, so the fault comes right after it).
Kontroler::Akcja wEtapie(const std::string& naglowek, int wiersz, std::function<void()> awaria,
                         bool& zrobione, const std::string& linia = {}) {
    auto wEtapie = std::make_shared<bool>(false);
    return [=, &zrobione](Kontroler&, const Msg& m) {
        if (m.number == msg::ETAP) *wEtapie = false;
        bool log = m.number == msg::LOG && m.text;
        if (log && m.text->rfind(naglowek, 0) == 0) *wEtapie = true;
        bool postep = m.number == msg::POSTEP && m.wParam == 2;
        bool pora =
            linia.empty() ? postep && m.lParam >= wiersz : log && m.text->rfind(linia, 0) == 0;
        if (*wEtapie && !zrobione && pora) {
            zrobione = true;
            awaria();
        }
    };
}

} // namespace

// The Optima server is killed, or frozen, in the middle of the pictures stage, right after its
// first page of 500 goods has been committed: the first page not yet read (the second, or the
// third when the second was read ahead) cannot be read, the stage reports it and the run ends as
// interrupted with the pages before it in Nemro. A frozen server answers nothing
// and its client waits for ever: the run is given up after LimitBezOdpowiedzi seconds without
// a sign of life. Once the server is back, the next run completes.
TEST_F(Awarie, TheOptimaServerStopsInTheMiddleOfAStage) {
    PrywatnySerwer pg(PrywatnySerwer::Rodzaj::Postgres);
    pg.uzyj();
    FirmaOptimy optima(1600);
    auto wzor = wzorzec(optima);
    const int64_t wszystkie = wierszy(wzor, "TOWARYZDJECIA");
    ASSERT_GT(wszystkie, 1500);

    struct Przypadek {
        const char* nazwa;
        bool zamrozony;
    };
    for (const Przypadek& p : {Przypadek{"killed", false}, Przypadek{"frozen", true}}) {
        SCOPED_TRACE(p.nazwa);
        NemroSerwer nemro = nowaNemro(optima);
        bool zrobione = false;
        if (p.zamrozony) setenv("ZEM_LIMITBEZODPOWIEDZI", "20", 1);
        auto k = przebieg(nemro, wEtapie(
                                     "Rozpoczynam import zdjęć", 0,
                                     [&] {
                                         if (p.zamrozony)
                                             pg.zamroz();
                                         else
                                             pg.zabij();
                                     },
                                     zrobione, "    Nowych: "));
        unsetenv("ZEM_LIMITBEZODPOWIEDZI");
        ASSERT_TRUE(zrobione);
        przerwanyZBledem(*k, nemro);
        EXPECT_NE(bledy(*k).find(p.zamrozony ? "Brak odpowiedzi serwera bazy danych od 20 s"
                                             : "Wyjątek(2)"),
                  std::string::npos)
            << bledy(*k);
        EXPECT_EQ(kodWyjscia, 0) << k->worker->err(); // Nemro is there: the run is released
        EXPECT_EQ(liczba(nemro, "select count(*) from BLOKADY"), 0);
        // The pages whose summaries came, as they counted them, and nothing of the page that
        // failed: the page after the first may have been read ahead before the server went.
        std::string log = k->log();
        log = log.substr(std::min(log.size(), log.find("Rozpoczynam import zdjęć")));
        const std::regex nowych("\\n    Nowych: ([0-9]+)");
        int64_t podsumowane = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), nowych);
             it != std::sregex_iterator(); ++it)
            podsumowane += std::stoll((*it)[1].str());
        ASSERT_GT(podsumowane, 0) << log;
        int64_t zapisane = liczba(nemro, "select count(*) from TOWARYZDJECIA");
        EXPECT_EQ(zapisane, podsumowane);
        EXPECT_GT(zapisane, 400);
        EXPECT_LT(zapisane, wszystkie);

        if (p.zamrozony)
            pg.odmroz();
        else
            pg.uruchomPonownie();
        zbiezna(nemro, wzor);
    }
}

// The Nemro server is killed in the middle of the goods stage, which commits every 2000 rows:
// the next call fails, the stage reports it and the run ends as interrupted. The close request
// cannot release the run in a database that is gone, so the lock stays and the worker keeps its
// window; the controller gives up waiting for it. Once the server is back, the next import is
// refused until the stale lock is removed, and then completes.
TEST_F(Awarie, TheNemroServerStopsInTheMiddleOfAStage) {
    PrywatnySerwer fb(PrywatnySerwer::Rodzaj::Firebird);
    fb.uzyj();
    FirmaOptimy optima(2600);
    auto wzor = wzorzec(optima);

    NemroSerwer nemro = nowaNemro(optima);
    bool zrobione = false;
    auto k = std::make_unique<Kontroler>(nemro.name);
    ASSERT_GT(k->start(), 0);
    EXPECT_TRUE(k->czekajNaKoniec(wEtapie(
        "Import towarów...", 2300, [&] { fb.zabij(); }, zrobione)))
        << k->log();
    ASSERT_TRUE(zrobione);
    EXPECT_EQ(k->koniec(), 1) << k->log();
    EXPECT_NE(bledy(*k).find("Wyjątek"), std::string::npos) << bledy(*k);
    EXPECT_LT(k->pozycja(msg::BLAD), k->pozycja(msg::KONIEC));
    EXPECT_NE(k->log().find("IMPORT PRZERWANY!"), std::string::npos);
    EXPECT_TRUE(plik(logi, "optima_PRACUJE.log"));
    // The close request is answered, but the run cannot be released in a database that is gone,
    // so the window stays open, as it does after any failed release, until it is stopped.
    messages::sendMessage(*k->uchwyt, {msg::TERMINATED, 0, 0, {}}, std::chrono::seconds(10));
    EXPECT_TRUE(messages::sendMessage(*k->uchwyt, {msg::CLOSE, 0, 0, {}}, std::chrono::seconds(60))
                    .delivered());
    // A window that had closed would answer nothing after the close.
    EXPECT_TRUE(
        messages::sendMessage(*k->uchwyt, {kNieznanyKomunikat, 0, 0, {}}, std::chrono::seconds(10))
            .delivered());
    EXPECT_TRUE(k->worker->zyje());
    k->worker->sygnal(SIGTERM);
    k->worker->czekaj(std::chrono::seconds(20));
    EXPECT_FALSE(k->worker->zyje());

    fb.uruchomPonownie();
    EXPECT_EQ(polowiczneWiersze(nemro), std::vector<std::string>{});
    // Only whole batches of 2000 goods.
    int64_t towary = liczba(nemro, "select count(*) from TOWARY");
    EXPECT_EQ(towary % 2000, 0) << towary;
    EXPECT_GE(towary, 2000);
    EXPECT_EQ(liczba(nemro, "select count(*) from BLOKADY"), 1);

    auto odmowa = przebieg(nemro, {}, true);
    EXPECT_EQ(odmowa->koniec(), 1);
    EXPECT_GE(odmowa->pozycja(msg::INNY_IMPORT), 0);
    nemro.sql("delete from BLOKADY");
    zbiezna(nemro, wzor);
}

// The log directory is missing, is a path through a regular file, is read-only, or its disk
// fills up during the run. A directory that cannot take a file is found by the start request:
// the run does not start, the error names the directory and nothing is written to Nemro. A disk
// that fills up during the run makes saving the log after a stage fail: the run stops with the
// error report before the end report. With the directory back the next run completes.
TEST_F(Awarie, TheLogDirectoryIsMissingClosedOrFull) {
    FirmaOptimy optima(40);
    auto wzor = wzorzec(optima);

    std::string baza = tempDir() + "/zle-logi";
    fs::create_directories(baza);
    std::ofstream(baza + "/plik") << "a regular file\n";
    auto zamontuj = [&](const std::string& dir, const std::string& opcje) {
        fs::create_directories(dir);
        return mount("tmpfs", dir.c_str(), "tmpfs", 0, opcje.c_str()) == 0;
    };
    struct Przypadek {
        std::string nazwa;
        std::string katalog;
        std::string montowanie; // tmpfs options, when the case needs a file system of its own
        bool tylkoOdczyt = false;
    };
    std::vector<Przypadek> przypadki = {
        {"missing", baza + "/nie/ma", "", false},
        {"through a regular file", baza + "/plik/logi", "", false},
        {"read-only", baza + "/ro", "size=1m", true},
        {"disk full", baza + "/pelny", "size=12k", false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        std::vector<std::string> zamontowane;
        if (!p.montowanie.empty()) {
            if (!zamontuj(p.katalog, p.montowanie)) {
                std::cout << "[  SKIPPED ] case " << p.nazwa << ": cannot mount a tmpfs at "
                          << p.katalog << " (" << strerror(errno) << ")" << std::endl;
                continue;
            }
            zamontowane.push_back(p.katalog);
            if (p.tylkoOdczyt &&
                mount(nullptr, p.katalog.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                ADD_FAILURE() << "cannot make " << p.katalog << " read-only";
        }
        NemroSerwer nemro = nowaNemro(optima, p.katalog);
        if (p.montowanie.empty() || p.tylkoOdczyt) {
            Kontroler k(nemro.name);
            ASSERT_TRUE(k.uchwyt) << k.worker->err();
            EXPECT_EQ(k.start(), -1);
            std::string b = bledy(k);
            EXPECT_NE(b.find(p.katalog), std::string::npos) << b;
            EXPECT_NE(b.find("KATALOG1"), std::string::npos) << b;
            EXPECT_EQ(k.pozycja(msg::KONIEC), -1);
            EXPECT_EQ(k.zamknij(), 0) << k.worker->err();
            EXPECT_EQ(liczba(nemro, "select count(*) from KONFIMPORT where DATAOSTATNIEGO is not "
                                    "null"),
                      0);
        } else {
            auto k = przebieg(nemro);
            przerwanyZBledem(*k, nemro);
            EXPECT_NE(bledy(*k).find("Podczas pracy wystąpił wyjątek"), std::string::npos)
                << bledy(*k);
            EXPECT_EQ(kodWyjscia, 0) << k->worker->err();
        }
        EXPECT_EQ(liczba(nemro, "select count(*) from BLOKADY"), 0);
        for (const auto& d : zamontowane) umount2(d.c_str(), MNT_DETACH);

        nemro.sql("update KONFIMPORT set KATALOG1 = :K", {logi});
        zbiezna(nemro, wzor);
    }
}
