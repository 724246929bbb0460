#pragma once

// Bytes that a terminal takes as commands rather than text: the C0
// controls, DEL, and the C1 controls in their two-byte UTF-8 form (0xC2 0x80
// to 0xC2 0x9F). Paths, format names and comments come from outside, so
// both tools escape these before a terminal or a row could see them: each
// such byte as a backslash and three octal digits ("\033" for ESC), and a
// backslash itself as "\\", so an escape can be told from a literal "\033".

#include <array>
#include <cstddef>
#include <string_view>

namespace qevr::output {

namespace terminal_byte_values {
inline constexpr unsigned char first_printable = 0x20;
inline constexpr unsigned char delete_byte = 0x7F;
inline constexpr unsigned char utf8_c1_lead = 0xC2;
inline constexpr unsigned char c1_first = 0x80;
inline constexpr unsigned char c1_last = 0x9F;
}  // namespace terminal_byte_values

// The bytes of the control character that starts at `pos`: 1 for a C0
// control or DEL, 2 for a C1 control, 0 for anything else.
[[nodiscard]] constexpr std::size_t control_length(std::string_view text, std::size_t pos) {
    using namespace terminal_byte_values;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < first_printable || byte == delete_byte) {
        return 1;
    }
    if (byte != utf8_c1_lead || pos + 1 >= text.size()) {
        return 0;
    }
    const auto next = static_cast<unsigned char>(text[pos + 1]);
    return next >= c1_first && next <= c1_last ? 2 : 0;
}

// A backslash and the byte's three octal digits.
struct octal_escape {
    std::array<char, 4> chars{};

    [[nodiscard]] constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};

[[nodiscard]] constexpr octal_escape octal_escape_of(unsigned char byte) {
    return {{'\\', static_cast<char>('0' + (byte >> 6U)),
             static_cast<char>('0' + ((byte >> 3U) & 7U)), static_cast<char>('0' + (byte & 7U))}};
}

inline constexpr std::string_view escaped_backslash = "\\\\";

}  // namespace qevr::output
