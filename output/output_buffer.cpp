#include "output_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <poll.h>

namespace qevr::output {
namespace {

// Waits until `fd` takes more: standard output may have been left
// non-blocking by whoever shares it (a pipe to a slow reader).
bool wait_for_room(int fd) {
    pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&room, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The one write loop: a signal is retried, a full non-blocking output
// waited for, anything else that writes nothing is a failure.
void write_all(output_buffer& out, const char* data, std::size_t size) {
    while (size > 0 && !out.failed) {
        const ssize_t count = ::write(out.fd, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            out.failed = !wait_for_room(out.fd);
        } else if (count == 0 || errno != EINTR) {
            out.failed = true;
            out.error = count == 0 ? EIO : errno;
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
