#pragma once

namespace qevr::scan {

// QEVR_scan owns its process, so it, not the walk, takes the signals that
// ask a program to stop. The first SIGINT, SIGTERM or SIGHUP asks the scan
// to stop at a row's end: the walk hands over no more rows, the rows
// formatted are written whole, and the status is 128 + the signal's
// number, as a shell gives a process the signal ended. A second one, of
// any of the three, ends the process at once, as the signal would have
// without the handler. Calls the signal cuts short fail with EINTR rather
// than being made again, so that a wait for a list's writer ends too.
void catch_stop_signals();

// The first stop signal caught, or 0. Safe on any thread.
[[nodiscard]] int stop_signal();

// The status of a run that such a signal stopped.
[[nodiscard]] constexpr int status_for_signal(int signal) {
    return 128 + signal;
}

}  // namespace qevr::scan
