// zem-tds-standin: SQL Server's protocol (TDS 7.0 to 7.4, unencrypted) on the loopback in front
// of a PostgreSQL database, so that the FreeTDS ODBC driver can reach the PostgreSQL stand-in
// for Optima as it reaches a customer's SQL Server. PostgreSQL is found as libpq finds it
// (PGHOST, PGPORT); every client logs in with a PostgreSQL login and password.
//
//   zem-tds-standin --database NAME [--port N] [--port-file FILE] [--max-connections N]
//                   [--verbose]

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Session.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zem-tds-standin --database NAME [--port N] [--port-file FILE] "
                         "[--max-connections N] [--verbose]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    zem::tds::Options options;
    int port = 0;
    long maxConnections = 64;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(usage());
            return argv[++i];
        };
        if (a == "--database")
            options.database = value();
        else if (a == "--port")
            port = std::atoi(value().c_str());
        else if (a == "--port-file")
            portFile = value();
        else if (a == "--max-connections")
            maxConnections = std::atol(value().c_str());
        else if (a == "--verbose")
            options.verbose = true;
        else
            return usage();
    }
    if (options.database.empty() || port < 0 || port > 65535 || maxConnections < 1) return usage();
    std::signal(SIGPIPE, SIG_IGN);

    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, 64) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::fprintf(stderr, "zem-tds-standin: cannot listen on 127.0.0.1 port %d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    port = ntohs(a.sin_port);
    if (!portFile.empty()) {
        // Written whole under another name first: a reader never sees half a line.
        std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << "port=" << port << "\n";
        std::rename(tmp.c_str(), portFile.c_str());
    }
    std::printf("%d\n", port);
    std::fflush(stdout);

    std::atomic<long> active{0};
    std::atomic<int> ids{0};
    for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) ::usleep(100000);
                continue;
            }
            std::fprintf(stderr, "zem-tds-standin: accept: %s\n", std::strerror(errno));
            return 1;
        }
        // Beyond the limit a client is refused at once rather than left waiting.
        if (active.load() >= maxConnections) {
            ::close(c);
            continue;
        }
        ++active;
        int id = ++ids;
        std::thread([c, id, &options, &active] {
            {
                zem::tds::Session session(c, options, id);
                session.run();
            }
            --active;
        }).detach();
    }
}
