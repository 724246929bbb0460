#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qevr::scan {

// Every row goes through this one buffer, written out whenever it fills, so
// a scan of many files costs one write per 64 KiB of rows.
struct scan_output {
    int fd = 1;
    std::array<char, 65536> buffer;  // only the first `used` bytes are set
    std::size_t used = 0;
    bool failed = false;  // a write failed; everything after it is dropped
};

// The part of put that does not fit the buffer's room.
void put_overflowing(scan_output& out, std::string_view text);

inline void put(scan_output& out, std::string_view text) {
    if (text.size() <= out.buffer.size() - out.used) {
        std::copy_n(text.data(), text.size(), out.buffer.data() + out.used);
        out.used += text.size();
    } else {
        put_overflowing(out, text);
    }
}

inline void put(scan_output& out, char c) {
    if (out.used == out.buffer.size()) {
        put_overflowing(out, std::string_view(&c, 1));
        return;
    }
    out.buffer[out.used++] = c;
}

// The longest number, 2^64 - 1, has 20 decimal digits.
inline constexpr std::size_t max_number_size = 20;

// Writes the digits straight into the buffer when they fit in its room.
void put_number(scan_output& out, std::uint64_t value);

// Writes what is buffered; false when any write so far failed.
[[nodiscard]] bool flush(scan_output& out);

}  // namespace qevr::scan
