#include "stop_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace qevr::scan {
namespace {

constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

// Set in a handler, on whichever thread took the signal.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

void take(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int other : stop_signals) {
        sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns to be told
    static_cast<void>(::sigaction(signal, &action, nullptr));
}

void on_stop_signal(int signal) {
    int none = 0;
    if (caught.compare_exchange_strong(none, signal)) {
        return;
    }
    // The second: back to the default, and the signal again, which comes
    // in as soon as this handler returns and ends the process.
    const int saved = errno;
    for (const int each : stop_signals) {
        take(each, SIG_DFL);
    }
    static_cast<void>(::raise(signal));
    errno = saved;
}

}  // namespace

void catch_stop_signals() {
    for (const int signal : stop_signals) {
        struct sigaction now {};
        // A signal its parent ignores (nohup, a background job of a shell
        // without job control) stays ignored, as POSIX asks of a program.
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
            continue;
        }
        take(signal, on_stop_signal);
    }
}

int stop_signal() {
    return caught.load(std::memory_order_relaxed);
}

}  // namespace qevr::scan
