#include "field_escape.hpp"

#include <initializer_list>

namespace qevr::scan {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

escape_sequence make(std::initializer_list<char> text) {
    escape_sequence sequence;
    for (const char c : text) {
        sequence.chars[sequence.size++] = c;
    }
    return sequence;
}

escape_sequence octal(unsigned char byte) {
    const output::octal_escape escape = output::octal_escape_of(byte);
    escape_sequence sequence;
    for (const char c : escape.chars) {
        sequence.chars[sequence.size++] = c;
    }
    return sequence;
}

escape_sequence json_unicode(unsigned char code) {
    return make({'\\', 'u', '0', '0', hex_digits[code >> 4U], hex_digits[code & 0xFU]});
}

// The bytes a sequence's lead byte promises, and the range its first
// continuation byte must fall in to be the shortest form, no surrogate and
// at most U+10FFFF. No continuations for a byte that cannot start one: a
// continuation byte, 0xC0 and 0xC1 (only ever overlong) and 0xF5 on.
struct lead_rule {
    std::size_t continuations = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
};

constexpr lead_rule rule_for(unsigned char lead) {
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

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

escape_sequence escape_for(unsigned char code, text_form form) {
    switch (code) {
    case '\\':
        return make({'\\', '\\'});
    case '\t':
        return make({'\\', 't'});
    case '\n':
        return make({'\\', 'n'});
    case '\r':
        return make({'\\', 'r'});
    case '"':
        return make({'\\', '"'});
    default:
        return form == text_form::json ? json_unicode(code) : octal(code);
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        const lead_rule rule = rule_for(lead);
        if (rule.continuations == 0 || text.size() - pos <= rule.continuations) {
            return false;
        }
        const auto second = static_cast<unsigned char>(text[pos + 1]);
        if (second < rule.second_min || second > rule.second_max) {
            return false;
        }
        for (std::size_t i = 2; i <= rule.continuations; ++i) {
            if (!is_continuation(static_cast<unsigned char>(text[pos + i]))) {
                return false;
            }
        }
        pos += rule.continuations + 1;
    }
    return true;
}

}  // namespace qevr::scan
