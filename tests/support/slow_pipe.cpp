#include "slow_pipe.hpp"

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace qevr::testing {

slow_pipe::slow_pipe(bytes content, std::size_t piece_size, std::chrono::microseconds pause)
    : content_(std::move(content)), piece_size_(piece_size), pause_(pause) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

void slow_pipe::start() {
    writer_ = std::thread([this] {
        for (std::size_t sent = 0; sent < content_.size();) {
            const std::size_t piece = std::min(piece_size_, content_.size() - sent);
            const ssize_t count = ::write(write_fd_, content_.data() + sent, piece);
            if (count <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(count);
            std::this_thread::sleep_for(pause_);
        }
        ::close(write_fd_);
    });
}

slow_pipe::~slow_pipe() {
    if (writer_.joinable()) {
        writer_.join();
    } else {
        ::close(write_fd_);
    }
    ::close(read_fd_);
}

}  // namespace qevr::testing
