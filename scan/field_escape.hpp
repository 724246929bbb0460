#pragma once

// How texts from outside (a path, the format name, a comment) go into a row.
// A row must stay one line of its fields whatever bytes a file name or a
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
//
// CSV: the tab-separated text, and every byte that is no part of a valid
// UTF-8 sequence as a backslash and three octal digits too, so that any
// reader's default UTF-8 decoding takes the file and no byte is lost.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "output/terminal_bytes.hpp"

namespace qevr::scan {

enum class text_form { tsv, json, csv };

// The bytes a sequence's lead byte promises, and the range its first
// continuation byte must fall in to be the shortest form, no surrogate and
// at most U+10FFFF. No continuations for a byte that cannot start one: a
// continuation byte, 0xC0 and 0xC1 (only ever overlong) and 0xF5 on.
struct utf8_lead_rule {
    std::size_t continuations = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
};

[[nodiscard]] constexpr utf8_lead_rule utf8_rule_for(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {.continuations = 1};
    }
    if (lead == 0xE0) {
        return {.continuations = 2, .second_min = 0xA0};
    }
    if (lead == 0xED) {
        return {.continuations = 2, .second_max = 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {.continuations = 2};
    }
    if (lead == 0xF0) {
        return {.continuations = 3, .second_min = 0x90};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {.continuations = 3};
    }
    if (lead == 0xF4) {
        return {.continuations = 3, .second_max = 0x8F};
    }
    return {};
}

// The length of the well-formed UTF-8 sequence at `pos`, 0 when none
// starts there.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return 1;
    }
    const utf8_lead_rule rule = utf8_rule_for(lead);
    if (rule.continuations == 0 || text.size() - pos <= rule.continuations) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (second < rule.second_min || second > rule.second_max) {
        return 0;
    }
    for (std::size_t i = 2; i <= rule.continuations; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if (next < 0x80 || next > 0xBF) {
            return 0;
        }
    }
    return rule.continuations + 1;
}

// How many bytes starting at `pos` are written as escapes: 1 for a control
// byte or a backslash, in JSON a quote, and in CSV a byte of no valid UTF-8
// sequence, 2 for a C1 control, 0 otherwise.
[[nodiscard]] constexpr std::size_t escaped_length(std::string_view text, std::size_t pos,
                                                   text_form form) {
    const char byte = text[pos];
    if (byte == '\\' || (byte == '"' && form == text_form::json)) {
        return 1;
    }
    if (form == text_form::csv && static_cast<unsigned char>(byte) >= 0x80 &&
        utf8_sequence_length(text, pos) == 0) {
        return 1;
    }
    return output::control_length(text, pos);
}

// How far past `pos` a byte that escaped_length leaves unescaped takes the
// scan: in CSV a whole UTF-8 sequence, whose continuation bytes alone would
// be no valid sequence.
[[nodiscard]] constexpr std::size_t plain_length(std::string_view text, std::size_t pos,
                                                 text_form form) {
    return form == text_form::csv ? utf8_sequence_length(text, pos) : 1;
}

// The escape for one byte (JSON: one character) of a run escaped_length found.
struct escape_sequence {
    std::array<char, 8> chars{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {chars.data(), size}; }
};

// `code` is the byte itself, or for a JSON C1 control its code point.
[[nodiscard]] escape_sequence escape_for(unsigned char code, text_form form);

// Bytes that may start an escape in each form, for a scan that looks each
// byte up once: the control bytes, the backslash and the C1 lead byte, in
// JSON the quote, and in CSV every byte above 0x7F.
inline constexpr std::array<bool, 256> may_escape_tsv = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        table[byte] = c < output::terminal_byte_values::first_printable ||
                      c == output::terminal_byte_values::delete_byte || c == '\\' ||
                      c == output::terminal_byte_values::utf8_c1_lead;
    }
    return table;
}();
inline constexpr std::array<bool, 256> may_escape_json = [] {
    std::array<bool, 256> table = may_escape_tsv;
    table['"'] = true;
    return table;
}();
inline constexpr std::array<bool, 256> may_escape_csv = [] {
    std::array<bool, 256> table = may_escape_tsv;
    for (std::size_t byte = 0x80; byte < table.size(); ++byte) {
        table[byte] = true;
    }
    return table;
}();

// Hands the escaped text to `sink` in pieces, in order: runs of plain bytes
// whole, and one escape at a time. The pieces are cut with bounds the loop
// already knows, so no bounds-checked substr (which could throw) is needed.
template <typename Sink>
void for_each_escaped_piece(std::string_view text, text_form form, Sink&& sink) {
    const std::array<bool, 256>& may_escape = form == text_form::json  ? may_escape_json
                                              : form == text_form::csv ? may_escape_csv
                                                                       : may_escape_tsv;
    const auto candidate = [&may_escape](char c) {
        return may_escape[static_cast<unsigned char>(c)];
    };
    std::size_t plain_start = 0;
    std::size_t pos = 0;
    while (
        (pos = static_cast<std::size_t>(
             std::find_if(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), candidate) -
             text.begin())) < text.size()) {
        const std::size_t length = escaped_length(text, pos, form);
        if (length == 0) {
            pos += plain_length(text, pos, form);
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
