// Stop requests by signal: SIGINT from a terminal, SIGTERM from a service manager or `timeout`,
// SIGHUP from a session that drops. `timeout` and service managers signal a process and then its
// whole group, so one stop often reaches zemctl as two signals a few microseconds apart; a
// second signal that came that way must not count as the person's deliberate second request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace zemctl {

// Signals within this time of the first signal of a request belong to that request.
constexpr std::chrono::milliseconds kOknoProsby{1000};

class ProsbyZatrzymania {
public:
    // A signal at teraz (nanoseconds of a monotonic clock): true when it starts a new request.
    // Safe in a signal handler, and when handlers of two threads run at once.
    bool sygnal(int64_t teraz);
    int ile() const { return prosby_.load(); }

private:
    static constexpr int64_t kZadnego = INT64_MIN;
    std::atomic<int> prosby_{0};
    std::atomic<int64_t> poczatek_{kZadnego}; // the first signal of the last request
};

// Takes the signals for the process's requests. Polls and sleeps return early on them; reads
// and writes go on.
void przejmijSygnaly(std::initializer_list<int> sygnaly);
// The stop requests the taken signals have made so far.
int prosbyZatrzymania();

} // namespace zemctl
