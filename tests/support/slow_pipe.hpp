#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

#include "temp_dir.hpp"

namespace qevr::testing {

// A pipe whose writer sends `content` a few bytes at a time with a pause
// after each piece, so that a reader sees many short reads.
class slow_pipe {
public:
    slow_pipe(bytes content, std::size_t piece_size,
              std::chrono::microseconds pause = std::chrono::microseconds(500));
    slow_pipe(const slow_pipe&) = delete;
    slow_pipe& operator=(const slow_pipe&) = delete;
    ~slow_pipe();

    // The reading end; it stays open until the pipe object goes away.
    [[nodiscard]] int read_fd() const { return read_fd_; }

    // Starts the writer; the writing end is closed once everything is sent.
    void start();

private:
    bytes content_;
    std::size_t piece_size_;
    std::chrono::microseconds pause_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::thread writer_;
};

}  // namespace qevr::testing
