#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "NemroFixture.h"
#include "nemro/uQorTransaction.h"

namespace fs = std::filesystem;
using namespace zem;

namespace {

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        db.databaseName = zemtest::freshNemroDatabase();
        db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
        db.connect();
        fs::remove(plikSladuTransakcji());
    }
    void TearDown() override { fs::remove(plikSladuTransakcji()); }

    // The trace lines without their date-time.
    std::vector<std::string> lines() {
        std::ifstream in(plikSladuTransakcji(), std::ios::binary);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            EXPECT_EQ(l.back(), '\r');
            l.pop_back();
            out.push_back(l.substr(l.find('\t') + 1));
        }
        return out;
    }
    fb::Database db;
};

} // namespace

TEST_F(Trace, EachCallTracesWhatItDidOnlyWhenTheFileExists) {
    fb::Transaction t(db, "T_BLOKADY");
    EXPECT_TRUE(RozpocznijTransakcje(t, "bez pliku"));
    EXPECT_TRUE(ZatwierdzTransakcje(t, "bez pliku"));
    EXPECT_FALSE(fs::exists(plikSladuTransakcji())); // never created by the program

    std::ofstream(plikSladuTransakcji()).close();
    EXPECT_FALSE(ZatwierdzTransakcje(t, "A"));
    EXPECT_TRUE(RozpocznijTransakcje(t, "B"));
    EXPECT_FALSE(RozpocznijTransakcje(t, "C")); // an active transaction stays as it is
    EXPECT_TRUE(t.active());
    EXPECT_TRUE(ZatwierdzTransakcje(t));
    EXPECT_FALSE(t.active());
    EXPECT_FALSE(WycofajTransakcje(t, "Ł"));
    RozpocznijTransakcje(t, "D");
    EXPECT_TRUE(WycofajTransakcje(t, "D"));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "CT\tCNO\tT_BLOKADY\tA", "ST\tOK\tT_BLOKADY\tB", "ST\tSIN\tT_BLOKADY\tC",
                           "CT\tOK\tT_BLOKADY\t", "RT\tRNO\tT_BLOKADY\t\xA3",
                           "ST\tOK\tT_BLOKADY\tD", "RT\tOK\tT_BLOKADY\tD"}));
}

TEST_F(Trace, AFailedDatabaseActionTracesNothingAndAFailedTraceRaisesAfterTheAction) {
    std::ofstream(plikSladuTransakcji()).close();
    fb::Transaction t(db, "Transaction", {"no_such_word"});
    EXPECT_THROW(RozpocznijTransakcje(t, "zle"), fb::Error);
    EXPECT_TRUE(lines().empty());

    // A trace file that cannot take the line: the commit has happened, then the error comes.
    fs::remove(plikSladuTransakcji());
    fs::create_symlink("/dev/full", plikSladuTransakcji());
    fb::Transaction ok(db, "Transaction");
    ok.start();
    try {
        ZatwierdzTransakcje(ok, "pełny dysk");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.className(), "EInOutError");
    }
    EXPECT_FALSE(ok.active());
}
