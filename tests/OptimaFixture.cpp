#include "OptimaFixture.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "NemroFixture.h"

namespace zemtest {

namespace {

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A loopback port that nothing listens on: the system's choice of a free port, released.
int unusedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 1;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

struct Server {
    OptimaServer info;
    Server() {
        std::random_device rd;
        info.database = "zemtest_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
        info.dataSource = "zem_test";
        info.downDataSource = "zem_test_down";
        info.user = env("PGUSER");
        info.password = env("PGPASSWORD");
        runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db create " + info.database);

        std::string driver = env("ZEM_ODBC_PG_DRIVER");
        if (driver.empty())
            driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
        std::string dir = tempDir();
        std::ofstream(dir + "/odbcinst.ini") << "[PostgreSQL Unicode]\n"
                                             << "Driver = " << driver << "\n"
                                             << "Debug = 0\nCommLog = 0\n";
        std::ofstream ini(dir + "/odbc.ini");
        auto source = [&](const std::string &name, const std::string &port) {
            ini << "[" << name << "]\n"
                << "Driver = PostgreSQL Unicode\n"
                << "Servername = " << env("PGHOST") << "\n"
                << "Port = " << port << "\n"
                << "Database = " << info.database << "\n"
                << "SSLmode = disable\n\n";
        };
        source(info.dataSource, env("PGPORT"));
        source(info.downDataSource, std::to_string(unusedPort()));
        ini.close();
        ::setenv("ODBCSYSINI", dir.c_str(), 1);
        ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    ~Server() {
        std::string cmd = std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db drop " + info.database;
        if (std::system(cmd.c_str()) != 0) {
            // Left behind on a server that scripts/test throws away anyway.
        }
    }
};

} // namespace

bool optimaServerAvailable() {
    return !env("PGHOST").empty() && !env("PGPORT").empty();
}

const OptimaServer &optimaServer() {
    static Server s;
    return s.info;
}

void connectOptima(zem::odbc::Database &db) {
    const auto &s = optimaServer();
    db.dataSource = s.dataSource;
    db.setParam("USER NAME", s.user);
    db.setParam("PASSWORD", s.password);
    db.connect();
}

void emptyOptima(zem::odbc::Database &db) {
    zem::odbc::Statement tables(db);
    tables.setSql("select tablename from pg_tables where schemaname = 'cdn' "
                  "and tablename <> 'zem_serverproperty' order by tablename");
    tables.open();
    std::string list;
    for (; !tables.eof(); tables.next())
        list += (list.empty() ? "cdn." : ", cdn.") + tables.field(size_t{0}).asString();
    zem::odbc::Statement q(db);
    q.setSql("TRUNCATE " + list + " RESTART IDENTITY");
    q.execute();
    q.setSql("UPDATE cdn.zem_serverproperty SET value = CASE name WHEN 'productversion' THEN "
             "'11.0.7001.0' ELSE 'Reference database (PostgreSQL)' END");
    q.execute();
}

} // namespace zemtest
