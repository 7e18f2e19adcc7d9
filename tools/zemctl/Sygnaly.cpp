#include "tools/zemctl/Sygnaly.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace zemctl {

static_assert(std::atomic<int64_t>::is_always_lock_free, "used in a signal handler");

bool ProsbyZatrzymania::sygnal(int64_t teraz) {
    constexpr int64_t okno =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kOknoProsby).count();
    int64_t p = poczatek_.load();
    while (p == kZadnego || teraz - p >= okno) {
        if (poczatek_.compare_exchange_weak(p, teraz)) {
            prosby_.fetch_add(1);
            return true;
        }
    }
    return false;
}

namespace {

ProsbyZatrzymania g_prosby;

void naSygnal(int) {
    int zapisane = errno;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    g_prosby.sygnal(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    errno = zapisane;
}

} // namespace

void przejmijSygnaly(std::initializer_list<int> sygnaly) {
    struct sigaction sa {};
    sa.sa_handler = naSygnal;
    sigemptyset(&sa.sa_mask);
    // A write to the terminal that the signal interrupts is finished, not failed: a failed write
    // leaves the output stream in error, and every later line of the run, its end report too,
    // would never be seen. The waits that must return early are polls and sleeps, which a
    // signal interrupts all the same.
    sa.sa_flags = SA_RESTART;
    for (int s : sygnaly) sigaction(s, &sa, nullptr);
}

int prosbyZatrzymania() {
    return g_prosby.ile();
}

} // namespace zemctl
