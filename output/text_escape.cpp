#include "text_escape.hpp"

#include <initializer_list>

namespace qevr::output {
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
    return make({'\\', static_cast<char>('0' + (byte >> 6U)),
                 static_cast<char>('0' + ((byte >> 3U) & 7U)),
                 static_cast<char>('0' + (byte & 7U))});
}

escape_sequence json_unicode(unsigned char code) {
    return make({'\\', 'u', '0', '0', hex_digits[code >> 4U], hex_digits[code & 0xFU]});
}

}  // namespace

escape_sequence escape_for(unsigned char code, text_form form) {
    if (code == '\\') {
        return make({'\\', '\\'});
    }
    if (form == text_form::terminal) {
        return octal(code);
    }
    switch (code) {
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
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace qevr::output
