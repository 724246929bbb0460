#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qevr::info {

// Never defined: a call to it in a consteval function fails the build.
void report_text_has_too_many_placeholders();

// A report text split at compile time into the literal pieces around its
// placeholders: "%s" for a text from outside, "%lu" for an unsigned decimal
// number. Being consteval, a report text can only ever be one of the tool's
// own constants, never bytes from a file or the command line.
struct report_text {
    static constexpr std::size_t max_placeholders = 2;

    std::array<std::string_view, max_placeholders + 1> pieces{};
    std::size_t placeholders = 0;

    consteval report_text(std::string_view format) {
        std::size_t piece_start = 0;
        for (std::size_t pos = 0; pos < format.size(); ++pos) {
            const std::size_t length = placeholder_length(format.substr(pos));
            if (length == 0) {
                continue;
            }
            if (placeholders == max_placeholders) {
                report_text_has_too_many_placeholders();
            }
            pieces[placeholders++] = format.substr(piece_start, pos - piece_start);
            pos += length - 1;
            piece_start = pos + 1;
        }
        pieces[placeholders] = format.substr(piece_start);
    }

private:
    static consteval std::size_t placeholder_length(std::string_view rest) {
        if (rest.starts_with("%lu")) {
            return 3;
        }
        if (rest.starts_with("%s")) {
            return 2;
        }
        return 0;
    }
};

}  // namespace qevr::info
