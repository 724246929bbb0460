/*
 * Sends text values through the escaping path; numbers go straight to the buffer, as digits need
 * no escaping.
 */
#include "report_print.hpp"

namespace qevr::info {

void write_arg(report_writer& writer, const report_arg& arg) {
    if (arg.is_text) {
        write_outside_text(writer, arg.text);
    } else {
        output::put_number(writer.out, arg.number);
    }
}

}  // namespace qevr::info
