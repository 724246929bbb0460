#pragma once

#include <cerrno>
#include <cstdint>

#include <ctime>

namespace qevr {

// A call the kernel refused for the moment (interrupted by a signal, out of
// memory or workers, a non-blocking descriptor with no room or no bytes
// where a wait said there were) is made again, but not forever: a refusal
// that lasts (a kernel, a filter or a tracer that refuses it every time)
// would otherwise spin. The first retry is made at once, as a signal needs;
// each after it waits twice as long as the one before, from 100 us to
// 25.6 ms, some 51 ms in all; then the call's error stands. A call that
// blocked for a while before it was refused (a wait a signal cut short)
// was no spin, and starts the count afresh. Every loop that makes a call
// again goes through one of these. Only calls that are safe in a signal
// handler: the output is written from one.
class call_retry {
public:
    static constexpr unsigned most_retries = 10;

    // Called when the call was refused: true, once the pause this retry
    // owes is over, to make it again; false once the retries are spent.
    [[nodiscard]] bool again() {
        const std::int64_t now = now_us();
        if (retries_ > 0 && now - returned_at_ >= blocked_us) {
            retries_ = 0;
        }
        if (retries_ == most_retries) {
            return false;
        }
        if (retries_ > 0) {
            pause_us(first_pause_us << (retries_ - 1));
        }
        ++retries_;
        returned_at_ = now_us();
        return true;
    }

    // After a call that got somewhere (some bytes written, some
    // completions in): the next refusal is a first one again.
    void reset() { retries_ = 0; }

private:
    static constexpr std::int64_t first_pause_us = 100;
    // A call that took this long was waiting, not spinning.
    static constexpr std::int64_t blocked_us = 5000;

    static std::int64_t now_us() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    }

    // A signal that cuts the pause short shortens it, no more.
    static void pause_us(std::int64_t us) {
        const timespec pause{
            .tv_sec = static_cast<decltype(timespec::tv_sec)>(us / 1'000'000),
            .tv_nsec = static_cast<decltype(timespec::tv_nsec)>(us % 1'000'000 * 1000)};
        ::nanosleep(&pause, nullptr);
    }

    unsigned retries_ = 0;
    std::int64_t returned_at_ = 0;  // when again() last let the call be made
};

// An open refused for the moment rather than for the file's sake: a
// signal, or memory the kernel lacked just then.
[[nodiscard]] inline bool open_refused_for_now(int error) {
    return error == EINTR || error == EAGAIN || error == ENOMEM;
}

}  // namespace qevr
