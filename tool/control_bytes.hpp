#pragma once

// Bytes that a terminal takes as commands rather than text: C0 controls but
// tab and line feed, DEL, and the C1 controls in their two-byte UTF-8 form
// (0xC2 0x80 to 0xC2 0x9F). Escaped, each such byte becomes a backslash and
// three octal digits ("\033" for ESC), and a backslash becomes "\\", so the
// escaped text can still be told apart from a literal "\033".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qevr {

namespace control_byte_values {
inline constexpr unsigned char first_printable = 0x20;
inline constexpr unsigned char delete_byte = 0x7F;
inline constexpr unsigned char utf8_c1_lead = 0xC2;
inline constexpr unsigned char c1_first = 0x80;
inline constexpr unsigned char c1_last = 0x9F;
}  // namespace control_byte_values

// True for nearly every byte of real text; the rest need a closer look.
[[nodiscard]] constexpr bool is_plain_byte(unsigned char byte) {
    using namespace control_byte_values;
    if (byte < first_printable) {
        return byte == '\t' || byte == '\n';
    }
    return byte != delete_byte && byte != '\\' && byte != utf8_c1_lead;
}

// Length of the control character starting at `pos`: 0 for ordinary text.
[[nodiscard]] constexpr std::size_t control_length(std::string_view text, std::size_t pos) {
    using namespace control_byte_values;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (is_plain_byte(byte) || byte == '\\') {
        return 0;
    }
    if (byte != utf8_c1_lead) {
        return 1;
    }
    const bool c1 = pos + 1 < text.size() &&
                    static_cast<unsigned char>(text[pos + 1]) >= c1_first &&
                    static_cast<unsigned char>(text[pos + 1]) <= c1_last;
    return c1 ? 2 : 0;
}

namespace swar {

inline constexpr std::uint64_t ones = 0x0101010101010101U;
inline constexpr std::uint64_t highs = 0x8080808080808080U;

// Non-zero when some byte of `word` is zero, or below `limit` (at most 0x80).
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - ones) & ~word & highs;
}
constexpr std::uint64_t has_byte_below(std::uint64_t word, unsigned char limit) {
    return (word - ones * limit) & ~word & highs;
}
constexpr std::uint64_t has_byte(std::uint64_t word, unsigned char byte) {
    return has_zero_byte(word ^ (ones * byte));
}

}  // namespace swar

// True for a word of eight bytes of ordinary text. It may answer false for
// plain text (a tab, a line feed, a lead byte 0xC2 of other characters):
// such words get the closer look.
inline bool is_plain_word(std::uint64_t word) {
    using namespace control_byte_values;
    return (swar::has_byte_below(word, first_printable) | swar::has_byte(word, delete_byte) |
            swar::has_byte(word, '\\') | swar::has_byte(word, utf8_c1_lead)) == 0;
}

// True when escaping would change the text. Comments are read eight bytes
// at a time: real text rarely holds a byte that needs the closer look.
[[nodiscard]] inline bool holds_control_bytes(std::string_view text) {
    constexpr std::size_t word_size = sizeof(std::uint64_t);
    std::size_t pos = 0;
    for (; pos + word_size <= text.size(); pos += word_size) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + pos, word_size);
        if (!is_plain_word(word)) {
            break;
        }
    }
    for (; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (!is_plain_byte(byte) && (byte == '\\' || control_length(text, pos) > 0)) {
            return true;
        }
    }
    return false;
}

// Hands the escaped text to `sink` in pieces, in order. Pieces are cut with
// bounds the loop already knows, so no bounds-checked substr is needed.
template <typename Sink>
void for_each_escaped_piece(std::string_view text, Sink&& sink) {
    std::size_t plain_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = text[pos] == '\\' ? 1 : control_length(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        sink(std::string_view(text.data() + plain_start, pos - plain_start));
        for (std::size_t i = pos; i < pos + length; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == '\\') {
                sink("\\\\");
            } else {
                const std::array<char, 4> octal{'\\', static_cast<char>('0' + (byte >> 6U)),
                                                static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                                static_cast<char>('0' + (byte & 7U))};
                sink(std::string_view(octal.data(), octal.size()));
            }
        }
        pos += length;
        plain_start = pos;
    }
    sink(std::string_view(text.data() + plain_start, text.size() - plain_start));
}

}  // namespace qevr
