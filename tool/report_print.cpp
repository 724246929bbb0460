#include "report_print.hpp"

#include <array>
#include <cstddef>

namespace qevr {
namespace {

// "00" to "99": numbers are written two digits at a time.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void write_number(report_writer& out, std::uint64_t value) {
    std::array<char, 20> digits;  // 2^64 - 1 has 20 decimal digits
    std::size_t first = digits.size();
    while (value >= 100) {
        const std::size_t pair = 2 * static_cast<std::size_t>(value % 100);
        value /= 100;
        digits[--first] = digit_pairs[pair + 1];
        digits[--first] = digit_pairs[pair];
    }
    if (value >= 10) {
        const std::size_t pair = 2 * static_cast<std::size_t>(value);
        digits[--first] = digit_pairs[pair + 1];
        digits[--first] = digit_pairs[pair];
    } else {
        digits[--first] = static_cast<char>('0' + value);
    }
    write_fixed(out, std::string_view(digits.data() + first, digits.size() - first));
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
