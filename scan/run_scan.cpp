#include "run_scan.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "field_escape.hpp"
#include "memory_exhaustion.hpp"
#include "path_list.hpp"
#include "scan_options.hpp"
#include "scan_state.hpp"
#include "scan_texts.hpp"
#include "stop_signals.hpp"

namespace qevr::scan {
namespace {

// Lines on standard error; if even those cannot be written, the status
// says it all.
void report_line(std::string_view line) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, line);
    static_cast<void>(flush(err));
}

void report_unreadable_list(std::string_view name) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, texts::list_unreadable);
    for_each_escaped_piece(name, text_form::tsv,
                           [&err](std::string_view piece) { put(err, piece); });
    put(err, "\n");
    static_cast<void>(flush(err));
}

// As coreutils word it: "QEVR_scan: write error: No space left on device".
void report_write_error(int error) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, texts::write_error);
    put(err, std::strerror(error));
    put(err, "\n");
    static_cast<void>(flush(err));
}

// A standard descriptor left closed would be taken by the first file or
// io_uring ring the scan opens, and a write to it would then fail for that
// one's reason, or not at all. Its number is held by a descriptor that
// takes no write, so that the failure is the closed descriptor's, EBADF.
void hold_if_closed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    const int held = ::open("/", O_PATH | O_CLOEXEC);
    if (held >= 0 && held != fd) {
        static_cast<void>(::dup3(held, fd, O_CLOEXEC));
        ::close(held);
    }
}

int print_and_exit(std::string_view first, std::string_view second = {}) {
    output::output_buffer out;
    put(out, first);
    put(out, second);
    if (!flush(out)) {
        report_write_error(out.error);
        return exit_status::failure;
    }
    return exit_status::all_ok;
}

int scan(const scan_options& options) {
    hold_if_closed(STDOUT_FILENO);
    hold_if_closed(STDERR_FILENO);
    scan_state state;
    const end_scan_when_memory_runs_out memory_watch(state.out);
    catch_stop_signals();
    state.form = options.form;
    state.walk.filter = options.filter;
    state.walk.uring.choose(options.io);
    prepare_descriptors(state);
    write_rows_of_walk(state);
    if (options.io == walk::io_engine::uring && !state.walk.uring.usable()) {
        report_line(texts::uring_refused);
        return exit_status::failure;
    }
    int list_fd = -1;
    if (options.files0_from != nullptr) {
        list_fd = open_path_list(options.files0_from);
        if (list_fd < 0) {
            report_unreadable_list(options.files0_from);
            return exit_status::failure;
        }
    }
    if (wants_progress(options.progress)) {
        state.progress.start();
    }
    bool list_read = true;
    if (list_fd >= 0) {
        list_read = scan_path_list(state, list_fd);
    } else {
        {
            const rows_in_use in_use;
            write_heading(state.out, state.form);
        }
        walk::walk_paths(state.walk, options.paths);
    }
    // Taken once, so that the summary and the status agree: a signal that
    // comes after the walk's end stopped nothing.
    const int stopped_by = stop_signal();
    state.progress.finish(options.summary, stopped_by != 0);
    const bool written = [&state] {
        const rows_in_use in_use;
        return flush(state.out);
    }();
    if (!list_read) {
        report_unreadable_list(options.files0_from);
    }
    if (!written) {
        report_write_error(state.out.error);
    } else if (state.progress.write_error() != 0) {
        report_write_error(state.progress.write_error());
    }
    if (stopped_by != 0) {
        return status_for_signal(stopped_by);
    }
    if (!written || !list_read || state.progress.write_error() != 0) {
        return exit_status::failure;
    }
    if (!state.any_row) {
        report_line(texts::nothing_read);
        return exit_status::nothing_read;
    }
    return state.all_ok ? exit_status::all_ok : exit_status::some_not_ok;
}

}  // namespace

int run_scan(int argc, char** argv) {
    const scan_options options = parse_options(argc, argv);
    switch (options.action) {
    case scan_action::usage_error:
        report_line(texts::usage);
        return exit_status::failure;
    case scan_action::option_error:
        report_option_error(options);
        return exit_status::failure;
    case scan_action::help:
        return print_and_exit(texts::usage, texts::help_body);
    case scan_action::version:
        return print_and_exit(texts::version);
    case scan_action::scan:
        break;
    }
    return scan(options);
}

}  // namespace qevr::scan
