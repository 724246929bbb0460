#pragma once

#include <string_view>

#include "output/output_buffer.hpp"

namespace qevr::info {

// How texts from outside (the path, the format name, the comment) are
// written. Their control bytes are escaped only on a terminal, where they
// could move the cursor or rewrite the screen; pipes and files get every byte
// unchanged. ask_terminal decides at the first text that holds such a byte,
// so a run that prints none never asks.
enum class outside_text_mode { ask_terminal, raw, escaped };

// The whole report is collected in one buffer and normally written with one
// system call; only a report longer than the buffer (a very long path)
// takes more.
struct report_writer {
    output::output_buffer out;
    outside_text_mode mode = outside_text_mode::ask_terminal;
};

inline void write_fixed(report_writer& writer, std::string_view text) {
    output::put(writer.out, text);
}

void write_outside_text(report_writer& writer, std::string_view text);

// Writes what is buffered; false when any write of the report failed.
[[nodiscard]] inline bool flush(report_writer& writer) {
    return output::flush(writer.out);
}

}  // namespace qevr::info
