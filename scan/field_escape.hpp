#pragma once

// How texts from outside (a path, the format name, a comment) go into a row.
// A row must stay one line of ten fields whatever bytes a file name or a
// comment holds, and the original bytes must be recoverable from it.
//
// Tab-separated rows: backslash as "\\", tab, line feed and carriage return
// as "\t", "\n" and "\r", every other C0 control and DEL as a backslash and
// three octal digits, and each byte of a UTF-8 C1 control (0xC2 0x80 to
// 0xC2 0x9F) as such an escape too, so a terminal never sees a control.
//
// JSON: a valid UTF-8 text is a string with '"', '\' and every control
// escaped (the C1 controls as \u0080 to \u009f); any other text is an array
// of its byte values, as the systemd journal writes it, so the output is
// always valid JSON and loses no byte.

#include <array>
#include <cstddef>
#include <string_view>

namespace qevr::scan {

enum class text_form { tsv, json };

namespace escape_bytes {
inline constexpr unsigned char first_printable = 0x20;
inline constexpr unsigned char delete_byte = 0x7F;
inline constexpr unsigned char utf8_c1_lead = 0xC2;
inline constexpr unsigned char c1_first = 0x80;
inline constexpr unsigned char c1_last = 0x9F;
}  // namespace escape_bytes

// Bytes that may start an escape: every C0 control, DEL, backslash and the
// C1 lead byte in both forms, the quote in JSON. A flag per form, so that
// the scan over a field costs one look-up per byte.
inline constexpr unsigned char tsv_flag = 1;
inline constexpr unsigned char json_flag = 2;
inline constexpr std::array<unsigned char, 256> escape_candidates = [] {
    using namespace escape_bytes;
    std::array<unsigned char, 256> flags{};
    for (std::size_t byte = 0; byte < first_printable; ++byte) {
        flags[byte] = tsv_flag | json_flag;
    }
    flags[delete_byte] = flags['\\'] = flags[utf8_c1_lead] = tsv_flag | json_flag;
    flags['"'] = json_flag;
    return flags;
}();

// How many bytes starting at `pos` are written as escapes: 1 for a control
// byte, a backslash or (in JSON) a quote, 2 for a C1 control, 0 otherwise.
[[nodiscard]] constexpr std::size_t escaped_length(std::string_view text, std::size_t pos,
                                                   text_form form) {
    using namespace escape_bytes;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < first_printable || byte == delete_byte || byte == '\\') {
        return 1;
    }
    if (byte == '"') {
        return form == text_form::json ? 1 : 0;
    }
    if (byte != utf8_c1_lead || pos + 1 >= text.size()) {
        return 0;
    }
    const auto next = static_cast<unsigned char>(text[pos + 1]);
    return next >= c1_first && next <= c1_last ? 2 : 0;
}

// The escape for one byte (JSON: one character) of a run escaped_length found.
struct escape_sequence {
    std::array<char, 8> chars{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {chars.data(), size}; }
};

// `code` is the byte itself, or for a JSON C1 control its code point.
[[nodiscard]] escape_sequence escape_for(unsigned char code, text_form form);

// Hands the escaped text to `sink` in pieces, in order: runs of plain bytes
// whole, and one escape at a time.
// The position of the first byte at or after `pos` that may start an
// escape, or the text's size.
[[nodiscard]] inline std::size_t next_candidate(std::string_view text, std::size_t pos,
                                                unsigned char flag) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    const auto flags = [data](std::size_t at) {
        return escape_candidates[static_cast<unsigned char>(data[at])];
    };
    // Eight bytes a look: real text rarely holds a candidate.
    while (pos + 8 <= size && ((flags(pos) | flags(pos + 1) | flags(pos + 2) | flags(pos + 3) |
                                flags(pos + 4) | flags(pos + 5) | flags(pos + 6) | flags(pos + 7)) &
                               flag) == 0) {
        pos += 8;
    }
    while (pos < size && (escape_candidates[static_cast<unsigned char>(data[pos])] & flag) == 0) {
        ++pos;
    }
    return pos;
}

template <typename Sink>
void for_each_escaped_piece(std::string_view text, text_form form, Sink&& sink) {
    const unsigned char flag = form == text_form::json ? json_flag : tsv_flag;
    std::size_t plain_start = 0;
    for (std::size_t pos = next_candidate(text, 0, flag); pos < text.size();
         pos = next_candidate(text, pos, flag)) {
        const std::size_t length = escaped_length(text, pos, form);
        if (length == 0) {
            ++pos;
            continue;
        }
        if (pos > plain_start) {
            sink(std::string_view(text.data() + plain_start, pos - plain_start));
        }
        if (length == 2 && form == text_form::json) {
            sink(escape_for(static_cast<unsigned char>(text[pos + 1]), form).view());
        } else {
            for (std::size_t i = pos; i < pos + length; ++i) {
                sink(escape_for(static_cast<unsigned char>(text[i]), form).view());
            }
        }
        pos += length;
        plain_start = pos;
    }
    if (text.size() > plain_start) {
        sink(std::string_view(text.data() + plain_start, text.size() - plain_start));
    }
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace qevr::scan
