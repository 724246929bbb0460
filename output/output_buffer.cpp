#include "output_buffer.hpp"

#include <cerrno>
#include <charconv>

namespace qevr::output {
namespace {

// The one write loop: a signal is retried, anything else that writes
// nothing is a failure.
void write_all(output_buffer& out, const char* data, std::size_t size) {
    while (size > 0 && !out.failed) {
        const ssize_t count = ::write(out.fd, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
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
        drain(out);
    }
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
