#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <pthread.h>

#include "scan_options.hpp"
#include "walk/row_fields.hpp"

namespace qevr::scan {

// automatic: when standard error is a terminal and standard output is not,
// so that a scan whose rows go to a file or a pipe shows how far it is.
[[nodiscard]] bool wants_progress(progress_choice choice);

// Counts the rows of a scan and, once started, keeps a status line on
// standard error: files read, how many are not ok, files per second,
// rewritten a few times a second by a thread of its own, cut to the
// terminal's width. Counting a row costs a few additions and no call into
// the kernel, so that the scan itself stays as fast; the line's thread only
// looks at the counts.
class scan_progress {
public:
    scan_progress() = default;
    scan_progress(const scan_progress&) = delete;
    scan_progress& operator=(const scan_progress&) = delete;
    ~scan_progress();

    // Starts the status line's thread; the first line comes after one
    // interval, so a short scan shows none.
    void start();

    // Called for each row on the thread that writes the rows.
    void count(const file_row& row) {
        files_.store(files_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (row.status != row_status::ok) {
            not_ok_.store(not_ok_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        } else if (row.duration_ms.fits) {
            add_playing_time(row.duration_ms.value);
        } else {
            time_beyond_count_ = true;
        }
        ++per_status_[static_cast<std::size_t>(row.status)];
    }

    // Ends the status line's thread and erases the line; then, once
    // started or when `summary` asks for it, writes the summary: the count
    // of each status and the ok files' playing time, and whether a signal
    // stopped the scan before its end.
    void finish(bool summary, bool interrupted = false);

    // The errno of the first write to standard error that failed, 0 when
    // none did. Once finished.
    [[nodiscard]] int write_error() const { return write_error_.load(std::memory_order_relaxed); }

private:
    static void* show(void* self);
    void show_until_stopped();
    void draw_line();
    void stop();
    void write(std::string_view text);
    void add_playing_time(std::uint64_t milliseconds) {
        static constexpr std::uint64_t hour = 3'600'000;
        hours_ += milliseconds / hour;
        rest_ms_ += milliseconds % hour;
        if (rest_ms_ >= hour) {
            ++hours_;
            rest_ms_ -= hour;
        }
    }

    std::atomic<std::size_t> files_{0};
    std::atomic<std::size_t> not_ok_{0};
    // Only the thread that counts touches these.
    std::array<std::size_t, walk::status_names.size()> per_status_{};
    // The ok files' playing time, in hours and milliseconds: exact for any
    // number of files.
    std::uint64_t hours_ = 0;
    std::uint64_t rest_ms_ = 0;
    bool time_beyond_count_ = false;  // an ok file played beyond 2^64 - 1 ms

    std::chrono::steady_clock::time_point started_at_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under lock_
    bool started_ = false;
    bool running_ = false;  // the thread, which may have failed to start
    pthread_t thread_{};
    std::size_t line_size_ = 0;  // of the line on screen, 0 when none
    std::atomic<int> write_error_{0};
    bool no_memory_for_test_ = false;  // the line's thread finds no memory
};

}  // namespace qevr::scan
