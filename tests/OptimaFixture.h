#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/odbc/Odbc.h"

namespace zemtest {

// The PostgreSQL server that stands in for Optima's SQL Server: scripts/test starts one and
// names it with PGHOST, PGPORT, PGUSER and PGPASSWORD. Without it the tests that need it skip.
bool optimaServerAvailable();

// What this test process reaches through ODBC. On first use a fresh reference Optima database
// is made for the process (scripts/optima-db) and dropped at exit, and the process gets its own
// odbcinst.ini and odbc.ini in its temporary directory (ODBCSYSINI, ODBCINI) with:
//   dataSource     - the process's reference database,
//   downDataSource - a server address where nothing listens.
struct OptimaServer {
    std::string database;
    std::string dataSource;
    std::string downDataSource;
    std::string user;
    std::string password;
};
const OptimaServer &optimaServer();

// Connects db to the process's reference database with the server's credentials.
void connectOptima(zem::odbc::Database &db);
// Empties every Optima table of the reference database and gives SERVERPROPERTY its first
// answers again, so that a test starts from nothing whatever ran before it in the process.
void emptyOptima(zem::odbc::Database &db);

} // namespace zemtest

#define ZEM_REQUIRE_OPTIMA()                                                                       \
    do {                                                                                           \
        if (!zemtest::optimaServerAvailable())                                                     \
            GTEST_SKIP() << "no PostgreSQL server named (PGHOST, PGPORT)";                         \
    } while (0)
