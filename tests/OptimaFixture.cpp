#include "OptimaFixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "NemroFixture.h"

namespace zemtest {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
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
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

} // namespace

std::string tdsDriver() {
    std::string d = env("ZEM_ODBC_TDS_DRIVER");
    if (d.empty()) d = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
    return ::access(d.c_str(), R_OK) == 0 ? d : std::string();
}

// The child writes its port to a file and the parent polls for it. The old file is unlinked before
// the fork, so a port found there does not come from an earlier start in the same dir.
int startTdsStandin(const std::string& database, const std::string& dir, pid_t& pid) {
    std::string portFile = dir + "/tds-standin.port", log = dir + "/tds-standin.log";
    ::unlink(portFile.c_str());
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::FILE* f = std::freopen(log.c_str(), "a", stderr);
        (void)f;
        std::FILE* o = std::freopen("/dev/null", "w", stdout);
        (void)o;
        ::execl(ZEM_TDS_STANDIN_PATH, ZEM_TDS_STANDIN_PATH, "--database", database.c_str(),
                "--port-file", portFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return 0;
    // 600 rounds of 25 ms wait about 15 seconds. Running out of time returns 0 but leaves pid set,
    // so the caller can still stop the process.
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(portFile);
        std::string line;
        if (std::getline(in, line) && line.rfind("port=", 0) == 0)
            return std::atoi(line.c_str() + 5);
        int status;
        // With WNOHANG this returns pid only once the child has exited, and then waiting longer is
        // pointless.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

void stopTdsStandin(pid_t pid) {
    // kill() with 0 would signal the whole process group and with -1 every process it may reach,
    // so such values must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string tdsDataSourceSection(const std::string& name, int port, const std::string& database) {
    std::ostringstream s;
    s << "[" << name << "]\n"
      << "Driver = FreeTDS\n"
      << "Server = 127.0.0.1\n"
      << "Port = " << port << "\n"
      << "Database = " << database << "\n"
      << "TDS_Version = 7.4\n\n";
    return s.str();
}

namespace {

struct Server {
    OptimaServer info;
    pid_t tdsPid = 0;
    pid_t owner = ::getpid();
    Server() {
        std::random_device rd;
        info.database = "zemtest_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
        info.dataSource = "zem_test";
        info.downDataSource = "zem_test_down";
        info.user = env("PGUSER");
        info.password = env("PGPASSWORD");
        runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db create " + info.database);

        std::string driver = env("ZEM_ODBC_PG_DRIVER");
        if (driver.empty()) driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
        std::string dir = tempDir();
        std::string tds = tdsDriver();
        if (!tds.empty()) info.tdsPort = startTdsStandin(info.database, dir, tdsPid);
        std::ofstream inst(dir + "/odbcinst.ini");
        inst << "[PostgreSQL Unicode]\n"
             << "Driver = " << driver << "\n"
             << "Debug = 0\nCommLog = 0\n\n";
        if (info.tdsPort) inst << "[FreeTDS]\nDriver = " << tds << "\n";
        inst.close();
        // FreeTDS reads its own file and nothing of the system's.
        std::ofstream(dir + "/freetds.conf") << "[global]\n";
        std::ofstream ini(dir + "/odbc.ini");
        auto source = [&](const std::string& name, const std::string& port) {
            ini << "[" << name << "]\n"
                << "Driver = PostgreSQL Unicode\n"
                << "Servername = " << env("PGHOST") << "\n"
                << "Port = " << port << "\n"
                << "Database = " << info.database << "\n"
                << "SSLmode = disable\n\n";
        };
        auto tdsSource = [&](const std::string& name, int port) {
            ini << tdsDataSourceSection(name, port, info.database);
        };
        bool freetds = optimaThroughFreeTds() && info.tdsPort;
        if (optimaThroughFreeTds() && !info.tdsPort)
            ADD_FAILURE() << "ZEM_OPTIMA_DRIVER=freetds, but the TDS stand-in did not start";
        if (freetds) {
            tdsSource(info.dataSource, info.tdsPort);
            tdsSource(info.downDataSource, unusedPort());
        } else {
            source(info.dataSource, env("PGPORT"));
            source(info.downDataSource, std::to_string(unusedPort()));
        }
        if (info.tdsPort) {
            info.tdsDataSource = "zem_test_tds";
            tdsSource(info.tdsDataSource, info.tdsPort);
        }
        ini.close();
        ::setenv("ODBCSYSINI", dir.c_str(), 1);
        ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        ::setenv("FREETDSCONF", (dir + "/freetds.conf").c_str(), 1);
    }
    ~Server() {
        if (::getpid() != owner) return;
        // Stopped first, because PostgreSQL refuses to drop a database that still has sessions.
        stopTdsStandin(tdsPid);
        std::string cmd = std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db drop " + info.database;
        if (std::system(cmd.c_str()) != 0) {
            // Left behind on a server that scripts/test throws away anyway.
        }
    }
};

} // namespace

bool optimaThroughFreeTds() {
    return env("ZEM_OPTIMA_DRIVER") == "freetds";
}

bool optimaServerAvailable() {
    return !env("PGHOST").empty() && !env("PGPORT").empty();
}

const OptimaServer& optimaServer() {
    static Server s;
    return s.info;
}

void connectOptima(zem::odbc::Database& db) {
    const auto& s = optimaServer();
    db.dataSource = s.dataSource;
    db.setParam("USER NAME", s.user);
    db.setParam("PASSWORD", s.password);
    db.connect();
}

void emptyOptima(zem::odbc::Database& db) {
    zem::odbc::Statement tables(db);
    // zem_serverproperty is left out because its rows must survive for the UPDATE below.
    tables.setSql("select tablename from pg_tables where schemaname = 'cdn' "
                  "and tablename <> 'zem_serverproperty' order by tablename");
    tables.open();
    // The tables go into one TRUNCATE, as in "cdn.a, cdn.b": PostgreSQL refuses to truncate a
    // table alone while another refers to it by foreign key. RESTART IDENTITY makes generated keys
    // start over.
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
