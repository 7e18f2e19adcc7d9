#pragma once

#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "platform/odbc/Odbc.h"

namespace zemtest {

// The PostgreSQL server that stands in for Optima's SQL Server: scripts/test starts one and
// names it with PGHOST, PGPORT, PGUSER and PGPASSWORD. Without it the tests that need it skip.
bool optimaServerAvailable();

// What this test process reaches through ODBC. On first use a fresh reference Optima database
// is made for the process (scripts/optima-db) and dropped at exit, the process starts its own
// TDS stand-in (tools/tds-standin) in front of it, and gets its own odbcinst.ini, odbc.ini and
// freetds.conf in its temporary directory (ODBCSYSINI, ODBCINI, FREETDSCONF) with:
//   dataSource     - the process's reference database,
//   downDataSource - a server address where nothing listens,
//   tdsDataSource  - the reference database through FreeTDS and the TDS stand-in, as the
//                    program reaches a customer's SQL Server (empty without FreeTDS).
// With ZEM_OPTIMA_DRIVER=freetds, dataSource and downDataSource go through FreeTDS too, so that
// every test meets the production driver.
struct OptimaServer {
    std::string database;
    std::string dataSource;
    std::string downDataSource;
    std::string tdsDataSource;
    int tdsPort = 0;
    std::string user;
    std::string password;
};

// True when ZEM_OPTIMA_DRIVER=freetds puts FreeTDS under every Optima data source.
bool optimaThroughFreeTds();

// The FreeTDS ODBC driver (tdsodbc); empty when it is not installed.
std::string tdsDriver();
// A TDS stand-in in front of database on the PostgreSQL server that PGHOST and PGPORT name now,
// its log in dir; its port, or 0 when it did not start. It dies with the process at the latest.
int startTdsStandin(const std::string& database, const std::string& dir, pid_t& pid);
void stopTdsStandin(pid_t pid);
// An odbc.ini section of a FreeTDS data source for the stand-in on port.
std::string tdsDataSourceSection(const std::string& name, int port, const std::string& database);
const OptimaServer& optimaServer();

// Connects db to the process's reference database with the server's credentials.
void connectOptima(zem::odbc::Database& db);
// Empties every Optima table of the reference database and gives SERVERPROPERTY its first
// answers again, so that a test starts from nothing whatever ran before it in the process.
void emptyOptima(zem::odbc::Database& db);

} // namespace zemtest

#define ZEM_REQUIRE_OPTIMA()                                                                       \
    do {                                                                                           \
        if (!zemtest::optimaServerAvailable())                                                     \
            GTEST_SKIP() << "no PostgreSQL server named (PGHOST, PGPORT)";                         \
    } while (0)
