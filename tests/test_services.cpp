#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/FppCS_Unit.h"
#include "platform/base/Error.h"

namespace fs = std::filesystem;
using namespace zem;

namespace {

struct Zapis {
    bool send;
    uint32_t msg;
    int64_t w, l;
    std::string atom;
};

class Nagrywacz : public KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t k, int64_t w, int64_t l, const std::string* a) override {
        zapisy.push_back({true, k, w, l, a ? *a : ""});
        return true;
    }
    bool poczta(uint32_t, uint32_t k, int64_t w, int64_t l) override {
        zapisy.push_back({false, k, w, l, ""});
        return true;
    }
    std::vector<Zapis> zapisy;
};

DateTime g_teraz = 0;
DateTime zegarTestu() {
    return g_teraz;
}

struct Uslugi : ::testing::Test {
    void SetUp() override {
        kanal = std::make_shared<Nagrywacz>();
        s = std::make_unique<TFppCS>(kanal, 77);
        s->zegar = zegarTestu;
        g_teraz = encodeDateTime({2024, 3, 15, 10, 20, 30});
        dir = fs::temp_directory_path() / ("zem-services-" + std::to_string(getpid()));
        fs::create_directories(dir);
        s->opcje.KatalogLogow = dir.string(); // no trailing separator
    }
    void TearDown() override { fs::remove_all(dir); }
    std::shared_ptr<Nagrywacz> kanal;
    std::unique_ptr<TFppCS> s;
    fs::path dir;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

TEST_F(Uslugi, LogLinesRejectsAndErrorsReachTheController) {
    std::string longLine(300, 'x');
    s->Loguj(longLine);
    s->Loguj("");
    s->LogujOdrzut("zły rekord");
    s->LogujOdrzut("zły rekord");
    s->LogujSzczegoly("tylko w szczegółowym");
    s->ZglosBlad("błąd");
    ASSERT_EQ(kanal->zapisy.size(), 4u);
    EXPECT_EQ(kanal->zapisy[0].atom, std::string(255, 'x'));
    EXPECT_EQ(kanal->zapisy[0].l, 255);
    EXPECT_EQ(kanal->zapisy[1].atom, " ");
    EXPECT_EQ(kanal->zapisy[2].msg, msg::ODRZUT);
    EXPECT_EQ(kanal->zapisy[2].atom, "zły rekord");
    EXPECT_EQ(kanal->zapisy[2].l, 10); // characters, not bytes
    EXPECT_EQ(kanal->zapisy[3].msg, msg::BLAD);
    EXPECT_EQ(s->ListaLogu,
              (std::vector<std::string>{longLine, "", "ODRZUT: zły rekord", "ODRZUT: zły rekord"}));
    EXPECT_EQ(s->ListaOdrzutow, std::vector<std::string>{"zły rekord"});
}

TEST_F(Uslugi, ProgressIsLimitedToAboutFiveHundredSteps) {
    struct Case {
        int total;
        size_t posts;
        int64_t last;
    } cases[] = {{1000, 500, 1000}, {1001, 501, 1001}, {499, 499, 499}, {1, 1, 1}};
    for (const auto& c : cases) {
        kanal->zapisy.clear();
        s->UstawPostep(0, c.total);
        for (int i = 0; i < c.total; ++i) s->KrokPostepu();
        ASSERT_FALSE(kanal->zapisy.empty());
        EXPECT_TRUE(kanal->zapisy[0].send);
        EXPECT_EQ(kanal->zapisy[0].w, 1);
        EXPECT_EQ(kanal->zapisy[0].l, c.total);
        EXPECT_EQ(kanal->zapisy.size() - 1, c.posts) << c.total;
        EXPECT_EQ(kanal->zapisy.back().l, c.last);
    }
    kanal->zapisy.clear();
    s->UstawPostep(0, 0);
    EXPECT_TRUE(kanal->zapisy.empty());
}

TEST_F(Uslugi, ImportSinceDate) {
    struct Case {
        DateParts now;
        int okres;
        DateParts since;
    } cases[] = {
        {{2024, 3, 15, 10}, 0, {2024, 3, 1}},   {{2024, 3, 31, 10}, 1, {2024, 2, 1}},
        {{2024, 3, 15, 10}, 2, {2024, 1, 1}},   {{2024, 2, 10, 10}, 14, {2022, 12, 1}},
        {{2024, 3, 31, 23}, -30, {2024, 3, 1}},
    };
    for (const auto& c : cases) {
        g_teraz = encodeDateTime(c.now);
        EXPECT_EQ(s->DataOd(c.okres), encodeDateTime(c.since)) << c.okres;
    }
}

TEST_F(Uslugi, LogFilesOfARunAndItsEnd) {
    s->NumerOddzialu = 3;
    EXPECT_EQ(s->PlikLogu(true, g_teraz), dir.string() + "/optima_ODDZIAL#3_PRACUJE.log");
    s->NumerOddzialu = -1;
    EXPECT_EQ(s->PlikLogu(false, g_teraz), dir.string() + "/optima_2024-03-15_10.20.log");
    s->TickStartu = GetTickCount();
    s->Loguj("pierwsza ż");
    s->ZapiszLog(true);
    EXPECT_TRUE(fs::exists(dir / "optima_PRACUJE.log"));
    std::string content = readFile(dir / "optima_PRACUJE.log");
    EXPECT_EQ(content.substr(0, 13), "pierwsza \xBF\r\nC");
    EXPECT_NE(content.find("Czas pracy importu: 00:00:0"), std::string::npos);
    // Without the detailed log, the end keeps no dated file and removes the in-progress one.
    s->ZakonczImport();
    EXPECT_FALSE(fs::exists(dir / "optima_PRACUJE.log"));
    EXPECT_FALSE(fs::exists(dir / "optima_2024-03-15_10.20.log"));
    EXPECT_EQ(kanal->zapisy.back().msg, msg::KONIEC);
    EXPECT_EQ(kanal->zapisy.back().w, 0);
}

TEST_F(Uslugi, AnInterruptedRunKeepsItsInProgressFile) {
    s->opcje.LogSzczegolowy = true;
    s->Loguj("x");
    s->ZapiszLog(true);
    s->Terminate();
    s->ZakonczImport();
    EXPECT_TRUE(fs::exists(dir / "optima_PRACUJE.log"));
    std::string dated = readFile(dir / "optima_2024-03-15_10.20.log");
    EXPECT_NE(dated.find("\r\nIMPORT PRZERWANY!\r\n\r\n"), std::string::npos);
    EXPECT_EQ(kanal->zapisy.back().w, 1);
}

// Two runs that end in the same minute share the dated file's name: the second adds its log
// after the first one's, in the same code page and line ends.
TEST_F(Uslugi, TwoRunsInOneMinuteKeepBothDetailedLogs) {
    for (const char* linia : {"pierwszy przebieg ż", "drugi przebieg ł"}) {
        TFppCS przebieg(kanal, 77);
        przebieg.zegar = zegarTestu;
        przebieg.opcje = s->opcje;
        przebieg.opcje.LogSzczegolowy = true;
        przebieg.Loguj(linia);
        przebieg.ZakonczImport();
    }
    EXPECT_EQ(readFile(dir / "optima_2024-03-15_10.20.log"),
              "pierwszy przebieg \xBF\r\ndrugi przebieg \xB3\r\n");
}

TEST_F(Uslugi, AMissingLogDirectoryIsReportedAndTheEndStillComes) {
    s->opcje.KatalogLogow = (dir / "missing").string();
    s->opcje.LogSzczegolowy = true;
    EXPECT_THROW(s->ZapiszLog(true), Error);
    kanal->zapisy.clear();
    s->ZakonczImport();
    ASSERT_EQ(kanal->zapisy.size(), 2u);
    EXPECT_EQ(kanal->zapisy[0].msg, msg::BLAD);
    EXPECT_EQ(
        kanal->zapisy[0].atom.rfind("Podczas pracy wystąpił wyjątek: \r\nCannot create file", 0),
        0u)
        << kanal->zapisy[0].atom;
    EXPECT_EQ(kanal->zapisy[1].msg, msg::KONIEC);
}

TEST(RunTime, TheDebugTraceOfTheEnd) {
    auto dir = fs::temp_directory_path() / ("zem-debug-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "debug_import.txt").close();
    TFppCS s(nullptr, 0);
    s.opcje.KatalogLogow = dir.string() + "/";
    s.ZakonczImport();
    std::string log = readFile(dir / "debug_import.log");
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(log.find("Koniec sc " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    fs::remove_all(dir);
}

TEST(RunTime, LineOfTheRunTimeAndTheNextPlannedRun) {
    struct Case {
        uint32_t ms;
        const char* text;
    } cases[] = {{187045, "00:03:07.45"},
                 {0, "00:00:00.0"},
                 {3600000u * 27 + 1, "27:00:00.1"},
                 {59999, "00:00:59.999"}};
    for (const auto& c : cases) EXPECT_EQ(CzasPracy(c.ms), c.text) << c.ms;
}
