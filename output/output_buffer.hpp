#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unistd.h>

namespace qevr::output {

// All output goes through one buffer, written out whenever it fills and at
// the end: a report is one write, a scan one write per 64 KiB of rows,
// each ending on a line's end. A failed write is remembered, with its
// errno for the message that says why, and everything after it is dropped.
struct output_buffer {
    int fd = STDOUT_FILENO;
    std::array<char, 65536> bytes;  // only the first `used` are set
    std::size_t used = 0;
    bool failed = false;
    int error = 0;  // the failed write's errno; EIO for one that wrote nothing
};

// The part of put that does not fit the buffer's room.
void put_overflowing(output_buffer& out, std::string_view text);

// Inline, so that copying a text whose size is known at compile time comes
// down to a few moves.
inline void put(output_buffer& out, std::string_view text) {
    if (text.size() <= out.bytes.size() - out.used) {
        std::copy_n(text.data(), text.size(), out.bytes.data() + out.used);
        out.used += text.size();
    } else {
        put_overflowing(out, text);
    }
}

inline void put(output_buffer& out, char c) {
    put(out, std::string_view(&c, 1));
}

// Decimal, with no padding and no sign.
void put_number(output_buffer& out, std::uint64_t value);

// Forgets what is buffered and not yet written.
inline void discard(output_buffer& out) {
    out.used = 0;
}

// Writes what is buffered; false when any write so far failed.
[[nodiscard]] bool flush(output_buffer& out);

// Writes the whole lines of what is buffered, and keeps the rest.
[[nodiscard]] bool flush_whole_lines(output_buffer& out);

}  // namespace qevr::output
