#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "row_format.hpp"
#include "walk/name_filter.hpp"
#include "walk/uring_engine.hpp"

namespace qevr::scan {

enum class scan_action { scan, help, version, usage_error, option_error };

// Whether a scan shows its progress on standard error.
enum class progress_choice { automatic, on, off };

// What is wrong with an option that getopt_long refused.
enum class option_fault {
    unrecognized,
    ambiguous,  // an abbreviation of more than one long option
    invalid_short,
    needs_argument,
    takes_no_argument,
    invalid_engine,  // --io naming no engine
};

// A house rule given with --expect, or a file of them (--expect-file), in
// the order given.
struct rule_source {
    const char* text = nullptr;  // in argv, which outlives the scan
    bool file = false;
};

struct scan_options {
    scan_action action = scan_action::scan;
    output_form form = output_form::tsv;
    const char* files0_from = nullptr;  // null: the paths come from the command line
    std::span<char* const> paths;
    walk::name_filter filter;
    progress_choice progress = progress_choice::automatic;
    bool summary = false;  // the summary at the end, with or without the progress
    walk::io_engine io = walk::io_engine::automatic;
    std::vector<rule_source> house_rules;
    // For option_error: the argument as given (unrecognized), the long
    // option's whole name, or the engine named (invalid_engine); the letter
    // for invalid_short.
    option_fault fault = option_fault::unrecognized;
    std::string_view bad_option;
    char bad_letter = 0;
};

// GNU conventions through getopt_long: options may follow paths, "--" ends
// them, and a long option may be abbreviated while it stays unambiguous.
// An option getopt_long refuses is an option_error; paths and
// --files0-from together, or neither of them, a usage error. Reorders
// `argv` as getopt_long does.
[[nodiscard]] scan_options parse_options(int argc, char** argv);

// Says on standard error what is wrong with the option of an option_error,
// and where to look for the right ones.
void report_option_error(const scan_options& options);

}  // namespace qevr::scan
