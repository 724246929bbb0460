#include "run_report.hpp"

#include <string_view>

#include "exit_status.hpp"
#include "qevr/audio_header.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/header_check.hpp"
#include "qevr/header_reader.hpp"
#include "report_print.hpp"
#include "report_texts.hpp"
#include "verdict.hpp"

namespace qevr::info {
namespace {

namespace texts = report_texts;

void print_fields(report_writer& out, const audio_header& header) {
    print(out, texts::name, {header.format_name.view()});
    print(out, texts::frequency, {header.frequency});
    print(out, texts::channels, {header.channels});
    print(out, texts::data_length, {header.data_length});
    print(out, texts::comment_length, {header.comment_length});
}

void print_duration(report_writer& out, const duration& playing_time) {
    print(out, texts::duration, {playing_time.minutes, playing_time.seconds});
}

// A file that fails to read is a failure, reported as one that could not
// be opened: its fields, zeros or a comment cut short by a bad sector, are
// not the file's. The report so far is still in the buffer (a report up to
// the comment is far shorter than it), so it is dropped.
int fail_to_read(report_writer& out, header_reader& reader) {
    output::discard(out.out);
    print(out, texts::open_failed);
    reader.close();
    return exit_status::failure;
}

// The heading goes out before the comment is read, as the report promises
// the comment section once the header has announced one.
header_status print_comment(report_writer& out, header_reader& reader, file_inspection& verdict) {
    print(out, texts::comment_heading);
    if (reader.read_comment(verdict.header.comment_length, verdict.comment) != header_status::ok) {
        return header_status::read_failed;
    }
    print(out, texts::comment, {verdict.comment.view()});
    return header_status::ok;
}

}  // namespace

int write_report(std::span<const char* const> arguments, report_writer& out) {
    if (arguments.size() < 2) {
        print(out, texts::usage);
        return exit_status::failure;
    }
    const char* const path = arguments[1];
    header_reader reader;
    file_inspection verdict;
    switch (reader.read_header(path, verdict.header)) {
    case header_status::open_failed:
        print(out, texts::open_failed);
        return exit_status::failure;
    case header_status::not_recognised:
        print(out, texts::not_recognised, {std::string_view(path)});
        reader.close();
        return exit_status::failure;
    case header_status::read_failed:
        return fail_to_read(out, reader);
    case header_status::ok:
        break;
    }
    // The fields go out whatever the verdict: an implausible header is
    // reported field by field all the same, only with no playing time.
    judge_header(verdict);
    print_fields(out, verdict.header);
    if (verdict.header.valid) {
        print_duration(out, compute_duration(verdict.header));
    }
    print(out, texts::separator);
    if (verdict.header.comment_length > 0 &&
        print_comment(out, reader, verdict) != header_status::ok) {
        return fail_to_read(out, reader);
    }
    reader.close();
    return exit_status::ok;
}

// The one report of the process lives in static storage: on the stack,
// the stack-clash probes would touch every page of its 64 KiB buffer at
// every start (some 15 page faults, 10% of a run's time).
report_writer process_report;

int run_report(std::span<const char* const> arguments) {
    const int status = write_report(arguments, process_report);
    return flush(process_report) ? status : exit_status::failure;
}

}  // namespace qevr::info
