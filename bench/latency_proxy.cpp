// A TCP forwarder on the loopback that holds every byte for a while in each direction, so that
// the benchmark can put a Firebird server "a LAN or a WAN away" without leaving this machine.
// A Firebird connection is one TCP connection, so holding each direction for half the round
// trip gives each request and its answer the whole of it.
//
//   bench_latency_proxy LISTEN_PORT TARGET_PORT ROUND_TRIP_MS [MAX_SECONDS [COUNT_FILE]]
//
// It listens on 127.0.0.1:LISTEN_PORT and connects each client to 127.0.0.1:TARGET_PORT. It
// ends by itself after MAX_SECONDS (default 43200), and when the process that started it ends.
// With COUNT_FILE it keeps there, as 8 bytes in the machine's order, the round trips of all its
// connections so far: a round trip is a client's send that follows an answer (or opens the
// connection), since that is where the client waited. The worker's ZEM_BENCH_ROUND_TRIPS reads
// the file at each stage. The next 8 bytes count the connections accepted so far, so that the
// benchmark can tell that every connection of a run went through the proxy.
//
// The same forwarder stands in front of the PostgreSQL server (Optima far away): a PostgreSQL
// connection is one TCP connection too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

using Zegar = std::chrono::steady_clock;

// The round trips and the connections, in COUNT_FILE when one is given.
std::atomic<uint64_t>* rundy = nullptr;
std::atomic<uint64_t>* polaczenia = nullptr;

// One direction of one connection: what was read, each piece with the time it may go on.
class Kierunek {
public:
    // odpowiedz: set by the server's direction when it reads, taken by the client's direction,
    // which counts a round trip for each send that follows an answer.
    Kierunek(int zrodlo, int cel, std::chrono::microseconds opoznienie,
             std::atomic<bool>& odpowiedz, bool klienta)
        : z_(zrodlo), do_(cel), opoznienie_(opoznienie), odpowiedz_(odpowiedz), klienta_(klienta) {}

    void czytaj() {
        char buf[65536];
        for (;;) {
            ssize_t n = read(z_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> l(m_);
            if (n <= 0) {
                koniec_ = true;
                cv_.notify_one();
                return;
            }
            if (!klienta_)
                odpowiedz_ = true;
            else if (odpowiedz_.exchange(false) && rundy)
                rundy->fetch_add(1, std::memory_order_relaxed);
            kolejka_.push_back(
                {Zegar::now() + opoznienie_, std::string(buf, static_cast<size_t>(n))});
            cv_.notify_one();
        }
    }

    void pisz() {
        for (;;) {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [&] { return !kolejka_.empty() || koniec_; });
            if (kolejka_.empty()) break;
            // Only this thread takes pieces off the queue, so its front stays while it sleeps.
            auto kiedy = kolejka_.front().kiedy;
            l.unlock();
            std::this_thread::sleep_until(kiedy);
            l.lock();
            std::string dane = std::move(kolejka_.front().dane);
            kolejka_.pop_front();
            l.unlock();
            for (size_t off = 0; off < dane.size();) {
                ssize_t n = write(do_, dane.data() + off, dane.size() - off);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // The other side is gone: stop both directions of this connection.
                    shutdown(z_, SHUT_RDWR);
                    return;
                }
                off += static_cast<size_t>(n);
            }
        }
        shutdown(do_, SHUT_WR);
    }

private:
    struct Kawalek {
        Zegar::time_point kiedy;
        std::string dane;
    };
    int z_, do_;
    std::chrono::microseconds opoznienie_;
    std::atomic<bool>& odpowiedz_;
    bool klienta_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Kawalek> kolejka_;
    bool koniec_ = false;
};

int polacz(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void bezNagle(int s) {
    int jeden = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &jeden, sizeof jeden);
}

void obsluz(int klient, int port, std::chrono::microseconds polowa) {
    int serwer = polacz(port);
    if (serwer < 0) {
        close(klient);
        return;
    }
    bezNagle(klient);
    bezNagle(serwer);
    std::atomic<bool> odpowiedz{true};
    Kierunek tam(klient, serwer, polowa, odpowiedz, true),
        z_powrotem(serwer, klient, polowa, odpowiedz, false);
    std::thread w[4] = {std::thread([&] { tam.czytaj(); }), std::thread([&] { tam.pisz(); }),
                        std::thread([&] { z_powrotem.czytaj(); }),
                        std::thread([&] { z_powrotem.pisz(); })};
    for (auto& t : w) t.join();
    close(klient);
    close(serwer);
}

int liczba(const char* s) {
    char* e = nullptr;
    long v = std::strtol(s, &e, 10);
    if (!*s || *e || v < 0 || v > 1000000) {
        std::fprintf(stderr, "bench_latency_proxy: not a number: %s\n", s);
        std::exit(2);
    }
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: bench_latency_proxy LISTEN_PORT TARGET_PORT ROUND_TRIP_MS "
                             "[MAX_SECONDS [COUNT_FILE]]\n");
        return 2;
    }
    int nasluch = liczba(argv[1]), cel = liczba(argv[2]);
    auto polowa = std::chrono::microseconds(liczba(argv[3]) * 500);
    int limit = argc >= 5 ? liczba(argv[4]) : 43200;
    if (argc == 6) {
        int f = open(argv[5], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        void* m =
            f < 0 || ftruncate(f, 2 * sizeof(uint64_t)) != 0
                ? MAP_FAILED
                : mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
        if (m == MAP_FAILED) {
            std::fprintf(stderr, "bench_latency_proxy: cannot keep the count in %s: %s\n", argv[5],
                         std::strerror(errno));
            return 1;
        }
        static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
        rundy = new (m) std::atomic<uint64_t>(0);
        polaczenia = new (static_cast<char*>(m) + sizeof(uint64_t)) std::atomic<uint64_t>(0);
        close(f);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    alarm(static_cast<unsigned>(limit));

    int s = socket(AF_INET, SOCK_STREAM, 0);
    int jeden = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &jeden, sizeof jeden);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(nasluch));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
        std::fprintf(stderr, "bench_latency_proxy: cannot listen on 127.0.0.1:%d: %s\n", nasluch,
                     std::strerror(errno));
        return 1;
    }
    for (;;) {
        int k = accept(s, nullptr, nullptr);
        if (k < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (polaczenia) polaczenia->fetch_add(1, std::memory_order_relaxed);
        std::thread(obsluz, k, cel, polowa).detach();
    }
}
