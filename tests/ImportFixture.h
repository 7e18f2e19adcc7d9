#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "WorkerFixture.h"
#include "platform/odbc/Odbc.h"

namespace zemtest {

// A worker test that imports through the servers of scripts/test: a fresh Nemro database on the
// Firebird server, an empty reference Optima database and a log directory of its own. The test's
// SetUp calls przygotuj, returns when the test was skipped (a server missing), and then writes
// its own KONFIMPORT row. The readings of the database are BazaNemro's.
class ImportNaSerwerze : public ::testing::Test, protected BazaNemro {
protected:
    void przygotuj(const std::string& katalogLogow) {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        nemro = nowaBazaNaSerwerze();
        logi = tempDir() + "/" + katalogLogow;
        std::filesystem::create_directories(logi);
        connectOptima(optima);
        emptyOptima(optima);
    }

    std::string logi;
    zem::odbc::Database optima{"dbOptima"};
};

} // namespace zemtest
