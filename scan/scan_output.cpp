/*
 * Collects text in a scan_output's buffer and writes it out when it overflows or on flush, with a
 * failure kept in `failed` for flush to report.
 */
#include "scan_output.hpp"

#include <cerrno>
#include <charconv>

#include <unistd.h>

namespace qevr::scan {
namespace {

void write_all(scan_output& out, const char* data, std::size_t size) {
    while (size > 0 && !out.failed) {
        // A write may take only part, so the loop resumes after it; a count of 0 is a failure, or
        // it could spin forever.
        const ssize_t count = ::write(out.fd, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            out.failed = true;
        }
    }
}

void drain(scan_output& out) {
    write_all(out, out.buffer.data(), out.used);
    // Reset even after a failure, so that put_overflowing finds room again and its loop ends.
    out.used = 0;
}

}  // namespace

void put_overflowing(scan_output& out, std::string_view text) {
    for (;;) {
        // With 65530 bytes used, 10 more go in as 6, a drain, then 4.
        const std::size_t part = std::min(out.buffer.size() - out.used, text.size());
        std::copy_n(text.data(), part, out.buffer.data() + out.used);
        out.used += part;
        text.remove_prefix(part);
        if (text.empty()) {
            return;
        }
        drain(out);
    }
}

void put_number(scan_output& out, std::uint64_t value) {
    if (out.buffer.size() - out.used >= max_number_size) {
        char* const room = out.buffer.data() + out.used;
        out.used += static_cast<std::size_t>(
            std::to_chars(room, room + max_number_size, value).ptr - room);
        return;
    }
    std::array<char, max_number_size> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    put(out, std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

bool flush(scan_output& out) {
    drain(out);
    return !out.failed;
}

}  // namespace qevr::scan
