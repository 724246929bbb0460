#include "report_print.hpp"

#include <array>
#include <cstddef>

namespace qevr {
namespace {

void write_number(report_writer& out, std::uint64_t value) {
    std::array<char, 20> digits{};  // 2^64 - 1 has 20 decimal digits
    std::size_t first = digits.size();
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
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
