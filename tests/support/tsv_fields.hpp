#pragma once

// Reading QEVR_scan's tab-separated rows back: a row split into its fields
// and a field turned back into the bytes it stands for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qevr::testing {

inline std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// Empty when the field holds a raw control byte or an escape QEVR_scan
// never writes.
inline std::optional<std::string> unescape_field(std::string_view field) {
    std::string original;
    for (std::size_t pos = 0; pos < field.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(field[pos]);
        if (byte < 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
        if (byte != '\\') {
            original.push_back(field[pos]);
            continue;
        }
        if (++pos == field.size()) {
            return std::nullopt;
        }
        switch (field[pos]) {
        case '\\':
            original.push_back('\\');
            break;
        case 't':
            original.push_back('\t');
            break;
        case 'n':
            original.push_back('\n');
            break;
        case 'r':
            original.push_back('\r');
            break;
        default: {
            if (pos + 2 >= field.size()) {
                return std::nullopt;
            }
            unsigned value = 0;
            for (std::size_t i = pos; i < pos + 3; ++i) {
                if (field[i] < '0' || field[i] > '7') {
                    return std::nullopt;
                }
                value = value * 8 + static_cast<unsigned>(field[i] - '0');
            }
            if (value > 0xFF) {
                return std::nullopt;
            }
            original.push_back(static_cast<char>(value));
            pos += 2;
        }
        }
    }
    return original;
}

}  // namespace qevr::testing
