#pragma once

// Every text QEVR_scan prints of its own, exactly as printed.

#include <array>
#include <string_view>

#include "qevr/version.hpp"

namespace qevr::scan::texts {

// The row's fields in order: the tab-separated heading and the JSON keys.
inline constexpr std::array<std::string_view, 11> field_names{
    "path",      "status",         "format",      "frequency", "channels", "data_length",
    "file_size", "comment_length", "duration_ms", "problems",  "comment"};

// Indexed by row_status.
inline constexpr std::array<std::string_view, 6> status_names{
    "ok", "implausible", "open_failed", "not_recognised", "read_failed", "truncated"};

// In the order the problems field lists them: the plausibility rules, then
// the file's length.
inline constexpr std::array<std::string_view, 5> problem_names{
    "zero_data_length", "zero_frequency", "bad_channels", "bad_version", "truncated"};

inline constexpr std::string_view usage =
    "Usage: QEVR_scan [OPTION]... [--] PATH...\n"
    "  or:  QEVR_scan [OPTION]... --files0-from=FILE\n";

// An option refused, in the words of GNU getopt_long, then try_help. The
// option as given is escaped as in a row.
inline constexpr std::string_view unrecognized_option = "QEVR_scan: unrecognized option '";
inline constexpr std::string_view invalid_option = "QEVR_scan: invalid option -- '";
inline constexpr std::string_view option_named = "QEVR_scan: option '--";
inline constexpr std::string_view needs_argument = "' requires an argument\n";
inline constexpr std::string_view takes_no_argument = "' doesn't allow an argument\n";
inline constexpr std::string_view quote_end = "'\n";
inline constexpr std::string_view try_help = "Try 'QEVR_scan --help' for more information.\n";

inline constexpr std::string_view help_body =
    "Check the headers of ADPCM and QEVRPCM audio files: one row per file.\n"
    "\n"
    "A PATH that is a directory is walked recursively, its entries in byte-wise\n"
    "order; only regular files are read, and symbolic links met in the walk are\n"
    "not followed.\n"
    "\n"
    "  --json               write JSON Lines instead of tab-separated rows\n"
    "  --files0-from=FILE   read the paths from FILE, each ended by a NUL byte;\n"
    "                       - reads them from standard input\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Fields: path, status (ok, implausible, truncated, open_failed,\n"
    "not_recognised, read_failed), format, frequency, channels, data_length,\n"
    "file_size, comment_length, duration_ms, problems, comment.\n"
    "\n"
    "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error,\n"
    "a list of paths that cannot be read, or rows that cannot be written.\n";

inline constexpr std::string_view version = "QEVR_scan " QEVR_HEADER_VERSION_STRING "\n";

// Then the list's name as given, escaped as in a row, and a line feed.
inline constexpr std::string_view list_unreadable = "QEVR_scan: cannot read the list of paths: ";

}  // namespace qevr::scan::texts
