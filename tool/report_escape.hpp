#pragma once

// How the report escapes a text from outside on a terminal: the terminal's
// control bytes and the backslash, but not tab and line feed, which a
// report holds anyway.

#include <cstddef>
#include <string_view>

#include "output/terminal_bytes.hpp"

namespace qevr::info {

// The bytes at `pos` that are written escaped: 1 for a backslash or a
// control byte, 2 for a C1 control, 0 for a byte written as it is.
[[nodiscard]] constexpr std::size_t escaped_length(std::string_view text, std::size_t pos) {
    const char byte = text[pos];
    if (byte == '\\') {
        return 1;
    }
    if (byte == '\t' || byte == '\n') {
        return 0;
    }
    return output::control_length(text, pos);
}

// True when escaping would change the text.
[[nodiscard]] constexpr bool holds_control_bytes(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (escaped_length(text, pos) > 0) {
            return true;
        }
    }
    return false;
}

// Hands the escaped text to `sink` in pieces, in order. The pieces are cut
// with bounds the loop already knows: a bounds-checked substr could throw,
// which would link the C++ runtime's exception support into the tool.
template <typename Sink>
void for_each_escaped_piece(std::string_view text, Sink&& sink) {
    std::size_t plain_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = escaped_length(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        sink(std::string_view(text.data() + plain_start, pos - plain_start));
        for (std::size_t i = pos; i < pos + length; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            sink(byte == '\\' ? output::escaped_backslash : output::octal_escape_of(byte).view());
        }
        pos += length;
        plain_start = pos;
    }
    sink(std::string_view(text.data() + plain_start, text.size() - plain_start));
}

}  // namespace qevr::info
