#pragma once

// How both tools write a text from outside (a path, a format name, a
// comment), in each of the forms it goes out in. The bytes a terminal takes
// as commands rather than text are the C0 controls, DEL and the C1 controls
// in their two-byte UTF-8 form (0xC2 0x80 to 0xC2 0x9F); every form escapes
// them, and the backslash as "\\", so that an escape can be told from a
// literal "\033" and the original bytes are recoverable.
//
// Terminal text (QEVR_info on a terminal): each such byte as a backslash
// and three octal digits ("\033" for ESC); tab and line feed are kept, as a
// report holds them anyway.
//
// Tab-separated field: tab, line feed and carriage return as "\t", "\n"
// and "\r", every other control byte (both bytes of a C1 control) as a
// backslash and three octal digits, so that a row stays one line.
//
// JSON string: '"' as "\"", the controls as JSON writes them (the C1
// controls as \u0080 to \u009f). Only for a valid UTF-8 text: a row writes
// any other as an array of its byte values.
//
// CSV field: the tab-separated field, and every byte that is no part of a
// valid UTF-8 sequence as a backslash and three octal digits too, so that
// any reader's default UTF-8 decoding takes the file and no byte is lost.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace qevr::output {

enum class text_form { tsv, json, csv, terminal };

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

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// How many bytes starting at `pos` are written as escapes: 1 for a control
// byte or a backslash, in JSON a quote, and in CSV a byte of no valid UTF-8
// sequence, 2 for a C1 control, 0 otherwise. Terminal text keeps tab and
// line feed.
[[nodiscard]] constexpr std::size_t escaped_length(std::string_view text, std::size_t pos,
                                                   text_form form) {
    const char byte = text[pos];
    if (byte == '\\' || (byte == '"' && form == text_form::json)) {
        return 1;
    }
    if (form == text_form::terminal && (byte == '\t' || byte == '\n')) {
        return 0;
    }
    if (form == text_form::csv && static_cast<unsigned char>(byte) >= 0x80 &&
        utf8_sequence_length(text, pos) == 0) {
        return 1;
    }
    return control_length(text, pos);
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
// JSON the quote, and in CSV every byte above 0x7F. Only escaped_length
// tells: on a terminal, tab and line feed are met and kept.
using byte_table = std::array<bool, 256>;

inline constexpr byte_table may_escape_tsv = [] {
    using namespace terminal_byte_values;
    byte_table table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        table[byte] = c < first_printable || c == delete_byte || c == '\\' || c == utf8_c1_lead;
    }
    return table;
}();
inline constexpr byte_table may_escape_json = [] {
    byte_table table = may_escape_tsv;
    table['"'] = true;
    return table;
}();
inline constexpr byte_table may_escape_csv = [] {
    byte_table table = may_escape_tsv;
    for (std::size_t byte = 0x80; byte < table.size(); ++byte) {
        table[byte] = true;
    }
    return table;
}();

[[nodiscard]] constexpr const byte_table& may_escape_in(text_form form) {
    switch (form) {
    case text_form::json:
        return may_escape_json;
    case text_form::csv:
        return may_escape_csv;
    case text_form::tsv:
    case text_form::terminal:
        break;
    }
    return may_escape_tsv;
}

// The next run of bytes at or after `pos` that is written escaped: where
// it starts and how many bytes it takes (escaped_length); at the end of
// the text with length 0 when there is none.
struct escaped_run {
    std::size_t pos = 0;
    std::size_t length = 0;
};

// The first byte at or after `pos` that the table says may start an
// escape; the end of the text when there is none.
[[nodiscard]] constexpr std::size_t next_candidate(std::string_view text, std::size_t pos,
                                                   const byte_table& may_escape) {
    const char* const end = text.data() + text.size();
    const char* const found = std::find_if(text.data() + pos, end, [&may_escape](char c) {
        return may_escape[static_cast<unsigned char>(c)];
    });
    return static_cast<std::size_t>(found - text.data());
}

[[nodiscard]] constexpr escaped_run next_escaped_run(std::string_view text, std::size_t pos,
                                                     text_form form) {
    const byte_table& may_escape = may_escape_in(form);
    for (pos = next_candidate(text, pos, may_escape); pos < text.size();
         pos = next_candidate(text, pos + plain_length(text, pos, form), may_escape)) {
        const std::size_t length = escaped_length(text, pos, form);
        if (length > 0) {
            return {.pos = pos, .length = length};
        }
    }
    return {.pos = text.size(), .length = 0};
}

// True when escaping in `form` would change the text.
[[nodiscard]] constexpr bool needs_escaping(std::string_view text, text_form form) {
    return next_escaped_run(text, 0, form).length > 0;
}

// Hands the escaped text to `sink` in pieces, in order: runs of plain bytes
// whole, and one escape at a time. The pieces are cut with bounds the loop
// already knows: a bounds-checked substr could throw, which would link the
// C++ runtime's exception support into the tools.
template <typename Sink>
void for_each_escaped_piece(std::string_view text, text_form form, Sink&& sink) {
    std::size_t plain_start = 0;
    for (escaped_run run = next_escaped_run(text, 0, form); run.length > 0;
         run = next_escaped_run(text, run.pos, form)) {
        if (run.pos > plain_start) {
            sink(std::string_view(text.data() + plain_start, run.pos - plain_start));
        }
        if (run.length == 2 && form == text_form::json) {
            sink(escape_for(static_cast<unsigned char>(text[run.pos + 1]), form).view());
        } else {
            for (std::size_t i = run.pos; i < run.pos + run.length; ++i) {
                sink(escape_for(static_cast<unsigned char>(text[i]), form).view());
            }
        }
        run.pos += run.length;
        plain_start = run.pos;
    }
    if (text.size() > plain_start) {
        sink(std::string_view(text.data() + plain_start, text.size() - plain_start));
    }
}

}  // namespace qevr::output
