#include "report_writer.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "control_bytes.hpp"

namespace qevr {
namespace {

void write_all(report_writer& out, const char* data, std::size_t size) {
    while (size > 0 && !out.failed) {
        const ssize_t count = ::write(out.fd, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            out.failed = true;
        }
    }
}

outside_text_mode resolve_mode(report_writer& out) {
    if (out.mode == outside_text_mode::ask_terminal) {
        out.mode = ::isatty(out.fd) == 1 ? outside_text_mode::escaped : outside_text_mode::raw;
    }
    return out.mode;
}

void drain(report_writer& out) {
    write_all(out, out.buffer.data(), out.used);
    out.used = 0;
}

}  // namespace

void write_overflowing(report_writer& out, std::string_view text) {
    for (;;) {
        const std::size_t part = std::min(out.buffer.size() - out.used, text.size());
        std::copy_n(text.data(), part, out.buffer.data() + out.used);
        out.used += part;
        text.remove_prefix(part);
        if (text.empty()) {
            return;
        }
        drain(out);
    }
}

void write_outside_text(report_writer& out, std::string_view text) {
    if (!holds_control_bytes(text) || resolve_mode(out) == outside_text_mode::raw) {
        write_fixed(out, text);
        return;
    }
    for_each_escaped_piece(text, [&out](std::string_view piece) { write_fixed(out, piece); });
}

bool flush(report_writer& out) {
    drain(out);
    return !out.failed;
}

}  // namespace qevr
