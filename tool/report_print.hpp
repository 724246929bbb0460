#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "report_text.hpp"
#include "report_writer.hpp"

namespace qevr::info {

// One value for a placeholder of a report text: a number for "%lu", a text
// from outside for "%s".
struct report_arg {
    constexpr report_arg(std::uint64_t value) : number(value) {}
    constexpr report_arg(std::string_view value) : text(value), is_text(true) {}

    std::uint64_t number = 0;
    std::string_view text;
    bool is_text = false;
};

void write_arg(report_writer& writer, const report_arg& arg);

// Prints a report text with its placeholders filled in order. Inline, so
// that the text's pieces are constants where it is called.
inline void print(report_writer& out, const report_text& text,
                  std::initializer_list<report_arg> args = {}) {
    const auto* arg = args.begin();
    for (std::size_t i = 0; i < text.placeholders; ++i) {
        write_fixed(out, text.pieces[i]);
        if (arg != args.end()) {
            write_arg(out, *arg++);
        }
    }
    write_fixed(out, text.pieces[text.placeholders]);
}

}  // namespace qevr::info
