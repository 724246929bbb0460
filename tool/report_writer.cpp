/*
 * Writes outside texts raw or escaped, keeping the terminal check's answer in the writer's mode
 * for later texts.
 */
#include "report_writer.hpp"

#include <unistd.h>

#include "report_escape.hpp"

namespace qevr::info {
namespace {

outside_text_mode resolve_mode(report_writer& writer) {
    if (writer.mode == outside_text_mode::ask_terminal) {
        // Any isatty result but 1, errors included, selects raw.
        writer.mode =
            ::isatty(writer.out.fd) == 1 ? outside_text_mode::escaped : outside_text_mode::raw;
    }
    return writer.mode;
}

}  // namespace

void write_outside_text(report_writer& writer, std::string_view text) {
    // The scan runs first, so clean text skips isatty; a lone backslash is enough to trigger it.
    if (!holds_control_bytes(text) || resolve_mode(writer) == outside_text_mode::raw) {
        write_fixed(writer, text);
        return;
    }
    for_each_escaped_piece(text, [&writer](std::string_view piece) { write_fixed(writer, piece); });
}

}  // namespace qevr::info
