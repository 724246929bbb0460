#include "report_print.hpp"

#include <array>
#include <charconv>
#include <cstddef>

namespace qevr {
namespace {

void write_number(report_writer& out, std::uint64_t value) {
    std::array<char, 20> digits;  // 2^64 - 1 has 20 decimal digits
    // Cannot fail: the buffer holds the longest number.
    const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    write_fixed(out, std::string_view(digits.data(), end));
}

}  // namespace

void write_arg(report_writer& out, const report_arg& arg) {
    if (arg.is_text) {
        write_outside_text(out, arg.text);
    } else {
        write_number(out, arg.number);
    }
}

}  // namespace qevr
