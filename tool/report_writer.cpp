#include "report_writer.hpp"

#include <unistd.h>

#include "output/text_escape.hpp"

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
    using output::text_form;
    if (!output::needs_escaping(text, text_form::terminal) ||
        resolve_mode(writer) == outside_text_mode::raw) {
        write_fixed(writer, text);
        return;
    }
    output::for_each_escaped_piece(text, text_form::terminal, [&writer](std::string_view piece) {
        write_fixed(writer, piece);
    });
}

}  // namespace qevr::info
