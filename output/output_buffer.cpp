#include "output_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <poll.h>

#include "call_retry.hpp"

namespace qevr::output {
namespace {

// Waits until `fd` takes more: standard output may have been left
// non-blocking by whoever shares it (a pipe to a slow reader). 0, or the
// errno that ends the wait.
int wait_for_room(int fd) {
    pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
    call_retry interrupted;
    while (::poll(&room, 1, -1) < 0) {
        if (errno != EINTR || !interrupted.again()) {
            return errno;
        }
    }
    return 0;
}

void fail(output_buffer& out, int error) {
    out.failed = true;
    out.error = error;
}

// The one write loop: a signal is retried, a full non-blocking output
// waited for, anything else that writes nothing is a failure; so is a
// refusal that goes on through every retry. Safe in a signal handler.
void write_all(output_buffer& out, const char* data, std::size_t size) {
    call_retry refused;
    while (size > 0 && !out.failed) {
        const ssize_t count = ::write(out.fd, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
            refused.reset();
        } else if (count == 0) {
            fail(out, EIO);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail(out, errno);
        } else if (const int refusal = errno; !refused.again()) {
            fail(out, refusal);
        } else if (refusal != EINTR) {
            if (const int error = wait_for_room(out.fd); error != 0) {
                fail(out, error);
            }
        }
    }
}

void drain(output_buffer& out) {
    write_all(out, out.bytes.data(), out.used);
    out.used = 0;
}

// Writes the lines the buffer holds whole, and keeps the start of the one
// being put: output cut short (a process killed, a disk full) then ends
// between lines, and a reader never takes half a row for a whole one. A
// buffer with no line end at all is written as it is.
void drain_whole_lines(output_buffer& out) {
    const std::size_t end = std::string_view(out.bytes.data(), out.used).rfind('\n');
    if (end == std::string_view::npos) {
        drain(out);
        return;
    }
    const std::size_t whole = end + 1;
    write_all(out, out.bytes.data(), whole);
    std::copy(out.bytes.begin() + static_cast<std::ptrdiff_t>(whole),
              out.bytes.begin() + static_cast<std::ptrdiff_t>(out.used), out.bytes.begin());
    out.used -= whole;
}

}  // namespace

void put_overflowing(output_buffer& out, std::string_view text) {
    for (;;) {
        const std::size_t part = std::min(out.bytes.size() - out.used, text.size());
        std::copy_n(text.data(), part, out.bytes.data() + out.used);
        out.used += part;
        text.remove_prefix(part);
        if (text.empty()) {
            return;
        }
        drain_whole_lines(out);
    }
}

bool flush_whole_lines(output_buffer& out) {
    drain_whole_lines(out);
    return !out.failed;
}

void put_number(output_buffer& out, std::uint64_t value) {
    std::array<char, 20> digits;  // 2^64 - 1 has 20 decimal digits
    // Cannot fail: the buffer holds the longest number.
    const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    put(out, std::string_view(digits.data(), end));
}

bool flush(output_buffer& out) {
    drain(out);
    return !out.failed;
}

}  // namespace qevr::output
