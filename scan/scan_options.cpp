#include "scan_options.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <getopt.h>
#include <unistd.h>

#include "field_escape.hpp"
#include "output/output_buffer.hpp"
#include "scan_texts.hpp"
#include "walk/io_engine.hpp"

namespace qevr::scan {
namespace {

enum option_code : int {
    json_code = 1,
    csv_code,
    files0_from_code,
    include_code,
    exclude_code,
    progress_code,
    no_progress_code,
    summary_code,
    io_code,
    expect_code,
    expect_file_code,
    help_code,
    version_code
};

constexpr std::array<option, 14> long_options{{
    {"json", no_argument, nullptr, json_code},
    {"csv", no_argument, nullptr, csv_code},
    {"files0-from", required_argument, nullptr, files0_from_code},
    {"include", required_argument, nullptr, include_code},
    {"exclude", required_argument, nullptr, exclude_code},
    {"progress", no_argument, nullptr, progress_code},
    {"no-progress", no_argument, nullptr, no_progress_code},
    {"summary", no_argument, nullptr, summary_code},
    {"io", required_argument, nullptr, io_code},
    {"expect", required_argument, nullptr, expect_code},
    {"expect-file", required_argument, nullptr, expect_file_code},
    {"help", no_argument, nullptr, help_code},
    {"version", no_argument, nullptr, version_code},
    {nullptr, 0, nullptr, 0},
}};

// Whether `given` ("--exp=x") names `known` by an abbreviation.
bool abbreviates(std::string_view given, const option& known) {
    const std::string_view name = given.substr(2, given.find('=') - 2);
    return given.starts_with("--") && !name.empty() && known.name != nullptr &&
           std::string_view(known.name).starts_with(name);
}

std::size_t abbreviations_of(std::string_view given) {
    return static_cast<std::size_t>(
        std::count_if(long_options.begin(), long_options.end(),
                      [given](const option& known) { return abbreviates(given, known); }));
}

// What getopt_long left in optopt for the option it refused, which is
// argv[optind - 1] unless a letter is refused inside a group of them.
void describe_fault(scan_options& options, char** argv) {
    const int refused = ::optopt;
    if (refused == 0) {
        options.bad_option = argv[::optind - 1];
        options.fault = abbreviations_of(options.bad_option) > 1 ? option_fault::ambiguous
                                                                 : option_fault::unrecognized;
        return;
    }
    for (const option& known : long_options) {
        if (known.name != nullptr && known.val == refused) {
            options.fault = known.has_arg == required_argument ? option_fault::needs_argument
                                                               : option_fault::takes_no_argument;
            options.bad_option = known.name;
            return;
        }
    }
    // Any letter is refused, as QEVR_scan has no short options.
    options.fault = option_fault::invalid_short;
    options.bad_letter = static_cast<char>(refused);
}

}  // namespace

scan_options parse_options(int argc, char** argv) {
    scan_options options;
    if (argc < 1) {
        options.action = scan_action::usage_error;
        return options;
    }
    bool help = false;
    bool version = false;
    // QEVR_scan says what is wrong itself: getopt_long would name the
    // program by the path it was started as.
    ::opterr = 0;
    for (;;) {
        const int code = ::getopt_long(argc, argv, "", long_options.data(), nullptr);
        if (code == -1) {
            break;
        }
        switch (code) {
        case json_code:
            options.form = output_form::json;
            break;
        case csv_code:
            options.form = output_form::csv;
            break;
        case files0_from_code:
            options.files0_from = ::optarg;
            break;
        case include_code:
            options.filter.includes.push_back(::optarg);
            break;
        case exclude_code:
            options.filter.excludes.push_back(::optarg);
            break;
        case progress_code:
            options.progress = progress_choice::on;
            break;
        case no_progress_code:
            options.progress = progress_choice::off;
            break;
        case summary_code:
            options.summary = true;
            break;
        case io_code:
            if (const std::optional<walk::io_engine> engine = walk::engine_named(::optarg)) {
                options.io = *engine;
                break;
            }
            options.action = scan_action::option_error;
            options.fault = option_fault::invalid_engine;
            options.bad_option = ::optarg;
            return options;
        case expect_code:
        case expect_file_code:
            options.house_rules.push_back({::optarg, code == expect_file_code});
            break;
        case help_code:
            help = true;
            break;
        case version_code:
            version = true;
            break;
        default:
            options.action = scan_action::option_error;
            describe_fault(options, argv);
            return options;
        }
    }
    const auto first_path = static_cast<std::size_t>(::optind);
    options.paths =
        std::span<char* const>(argv, static_cast<std::size_t>(argc)).subspan(first_path);
    if (help) {
        options.action = scan_action::help;
    } else if (version) {
        options.action = scan_action::version;
    } else if ((options.files0_from != nullptr) == !options.paths.empty()) {
        // The paths come from the command line or from a list: exactly one.
        options.action = scan_action::usage_error;
    }
    return options;
}

void report_option_error(const scan_options& options) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    const auto put_escaped = [&err](std::string_view text) {
        for_each_escaped_piece(text, text_form::tsv,
                               [&err](std::string_view piece) { put(err, piece); });
    };
    switch (options.fault) {
    case option_fault::unrecognized:
        put(err, texts::unrecognized_option);
        put_escaped(options.bad_option);
        put(err, texts::quote_end);
        break;
    case option_fault::ambiguous:
        put(err, texts::option_quoted);
        put_escaped(options.bad_option);
        put(err, texts::ambiguous);
        for (const option& known : long_options) {
            if (abbreviates(options.bad_option, known)) {
                put(err, texts::possibility);
                put(err, known.name);
                put(err, '\'');
            }
        }
        put(err, '\n');
        break;
    case option_fault::invalid_short:
        put(err, texts::invalid_option);
        put_escaped(std::string_view(&options.bad_letter, 1));
        put(err, texts::quote_end);
        break;
    case option_fault::needs_argument:
    case option_fault::takes_no_argument:
        put(err, texts::option_named);
        put(err, options.bad_option);
        put(err, options.fault == option_fault::needs_argument ? texts::needs_argument
                                                               : texts::takes_no_argument);
        break;
    case option_fault::invalid_engine:
        put(err, texts::invalid_argument);
        put_escaped(options.bad_option);
        put(err, texts::for_io);
        for (const std::string_view name : walk::engine_names) {
            put(err, texts::valid_argument);
            put(err, name);
            put(err, texts::quote_end);
        }
        break;
    }
    put(err, texts::try_help);
    // If even this cannot be written, the exit status says it all.
    static_cast<void>(flush(err));
}

}  // namespace qevr::scan
