#include "read_fully.hpp"

#include <cerrno>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "call_retry.hpp"

namespace qevr {
namespace {

// How long a wait that can be stopped goes without asking whether it
// should: short enough that Ctrl-C feels immediate.
constexpr int stop_poll_interval_ms = 100;

bool stop_requested(const wait_stop& stop) {
    return stop.requested != nullptr && stop.requested(stop.context);
}

// Waits until `fd` has bytes or its writer has gone: 0 then, else the errno
// that ends the read. With nothing to ask, the wait has no timeout, and a
// signal only restarts it.
int wait_readable(int fd, const wait_stop& stop) {
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int timeout = stop.requested == nullptr ? -1 : stop_poll_interval_ms;
    call_retry interrupted;
    for (;;) {
        const int ready = ::poll(&readable, 1, timeout);
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && (errno != EINTR || !interrupted.again())) {
            return errno;
        }
        if (stop_requested(stop)) {
            return EINTR;
        }
    }
}

}  // namespace

read_outcome read_once(int fd, char* buffer, std::size_t size, const wait_stop& stop) {
    call_retry refused;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0) {
            return {.size = static_cast<std::size_t>(count)};
        }
        if (errno == EISDIR) {
            return {};
        }
        if (errno != EAGAIN && errno != EINTR) {
            return {.size = 0, .failed = true, .error = errno};
        }
        // A read refused again and again, though the wait says the bytes are
        // there, fails with the read's error.
        const int refusal = errno;
        if (!refused.again()) {
            return {.size = 0, .failed = true, .error = refusal};
        }
        if (refusal == EAGAIN) {
            const int error = wait_readable(fd, stop);
            if (error != 0) {
                return {.size = 0, .failed = true, .error = error};
            }
        } else if (stop_requested(stop)) {
            // A blocking read of a silent writer waits in read itself.
            return {.size = 0, .failed = true, .error = EINTR};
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

std::optional<std::uint64_t> file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<std::uint64_t>(status.st_size);
    }
    return end_position(fd);
}

}  // namespace qevr
