#include "read_fully.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace qevr {
namespace {

// Waits until `fd` has bytes or its writer has gone; false when even the
// wait fails.
bool wait_readable(int fd) {
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    for (;;) {
        if (::poll(&readable, 1, -1) >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

read_outcome read_once(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0) {
            return {.size = static_cast<std::size_t>(count)};
        }
        if (errno == EISDIR) {
            return {};
        }
        if (errno == EAGAIN) {
            if (!wait_readable(fd)) {
                return {.size = 0, .failed = true, .error = errno};
            }
        } else if (errno != EINTR) {
            return {.size = 0, .failed = true, .error = errno};
        }
    }
}

read_outcome read_fully(int fd, char* buffer, std::size_t size) {
    read_outcome total;
    while (total.size < size) {
        const read_outcome part = read_once(fd, buffer + total.size, size - total.size);
        total.size += part.size;
        if (part.failed) {
            total.failed = true;
            total.error = part.error;
            break;
        }
        if (part.size == 0) {
            break;
        }
    }
    return total;
}

std::optional<std::uint64_t> end_position(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

}  // namespace qevr
