#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace qevr {

// How texts from outside (the path, the format name, the comment) are
// written. Their control bytes are escaped only on a terminal, where they
// could move the cursor or rewrite the screen; pipes and files get every byte
// unchanged. ask_terminal decides at the first text that holds such a byte,
// so a run that prints none never asks.
enum class outside_text_mode { ask_terminal, raw, escaped };

// The whole report is collected here and normally written with one system
// call; only a report longer than the buffer (a very long path) takes more.
struct report_writer {
    int fd = 1;
    outside_text_mode mode = outside_text_mode::ask_terminal;
    std::array<char, 4096> buffer;  // only the first `used` bytes are set
    std::size_t used = 0;
    bool failed = false;  // a write failed; everything after it is dropped
};

// The part of write_fixed that does not fit the buffer's room.
void write_overflowing(report_writer& out, std::string_view text);

// Inline, so that copying a report text's pieces, whose sizes are known at
// compile time, comes down to a few moves.
inline void write_fixed(report_writer& out, std::string_view text) {
    if (text.size() <= out.buffer.size() - out.used) {
        std::copy_n(text.data(), text.size(), out.buffer.data() + out.used);
        out.used += text.size();
    } else {
        write_overflowing(out, text);
    }
}

void write_outside_text(report_writer& out, std::string_view text);

// Writes what is buffered; false when any write of the report failed.
[[nodiscard]] bool flush(report_writer& out);

}  // namespace qevr
