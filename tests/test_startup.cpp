#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/FppCS_Unit.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Files.h"
#include "platform/base/Settings.h"
#include "platform/base/Version.h"

using namespace zem;

TEST(Switches, NamesIgnoreCaseValuesKeepIt) {
    setCommandLine({"-tarpov", "-id=12", "-DBPATH=C:\\a=b\\", "-ID=13", "-SHOW=", "-tarpovx"});
    EXPECT_TRUE(JestParametr("TARPOV"));
    EXPECT_TRUE(JestParametr("ID"));
    EXPECT_EQ(WartoscParametru("ID"), "12"); // the first one wins
    EXPECT_EQ(WartoscParametru("dbpath"), "C:\\a=b\\");
    EXPECT_TRUE(JestParametr("SHOW"));
    EXPECT_EQ(WartoscParametru("SHOW"), "");
    EXPECT_FALSE(JestParametr("DBHOST"));
    EXPECT_EQ(WartoscParametru("DBHOST"), "");
    setCommandLine({"-TARPOV=anything"});
    EXPECT_TRUE(JestParametr("tarpov"));
    setCommandLine({"-tarpovx"});
    EXPECT_FALSE(JestParametr("tarpov"));
    setCommandLine(std::vector<std::string>{});
    EXPECT_FALSE(JestParametr("tarpov"));
}

TEST(Files, ExistsAppendAndOverwrite) {
    auto dir = std::filesystem::temp_directory_path() / ("zem_startup_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string f = (dir / "log.txt").string();
    EXPECT_FALSE(PlikIstnieje(f));
    EXPECT_FALSE(PlikIstnieje(dir.string()));
    EXPECT_TRUE(DopiszLinie(f, "pierwsza ł", false));
    EXPECT_TRUE(DopiszDoPliku(f, {"a", "b"}, false));
    EXPECT_TRUE(PlikIstnieje(f));
    std::ifstream in(f, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "pierwsza \xB3\r\na\r\nb\r\n");
    EXPECT_TRUE(DopiszLinie(f, "x", true));
    std::ifstream in2(f, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), {}), "x\r\n");
    EXPECT_FALSE(DopiszLinie((dir / "missing" / "x.txt").string(), "x", false));
    std::filesystem::remove_all(dir);
}

// A driver's message may hold bare line feeds; the log files are Windows text all the same.
TEST(Files, LineFeedsInsideALineBecomeCrLf) {
    auto dir = std::filesystem::temp_directory_path() / ("zem_crlf_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string line = "Błąd: \"a\nb\r\nc\n\"";
    const std::string expected = "B\xB3\xB9"
                                 "d: \"a\r\nb\r\nc\r\n\"\r\n";
    std::string f = (dir / "a.log").string();
    EXPECT_TRUE(DopiszLinie(f, line, true));
    EXPECT_EQ(read(f), expected);
    std::string g = (dir / "b.log").string();
    DopiszPlikTekstowy(g, {line});
    EXPECT_EQ(read(g), expected);
    std::filesystem::remove_all(dir);
}

TEST(Files, VersionOfTheProgramAndOfAFileWithout) {
    std::string v = WersjaProgramu();
    ASSERT_FALSE(v.empty());
    int dots = 0;
    for (char c : v) dots += c == '.';
    EXPECT_EQ(dots, 3);
    EXPECT_EQ(WersjaProgramu("/etc/hostname"), "");
    EXPECT_EQ(WersjaProgramu("/no/such/file"), "");
}

TEST(SettingsFile, ParsesAndEnvironmentOverrides) {
    auto m = Settings::parse("# comment\n HasloPlanera = abc \n\nbad line\nX=1=2\n");
    EXPECT_EQ(m["HASLOPLANERA"], "abc");
    EXPECT_EQ(m["X"], "1=2");
    setenv("ZEM_SOMESETTING", "fromenv", 1);
    EXPECT_EQ(Settings::instance().get("SomeSetting", "shipped"), "fromenv");
    unsetenv("ZEM_SOMESETTING");
    EXPECT_EQ(Settings::instance().get("SomeSetting", "shipped"), "shipped");
}
