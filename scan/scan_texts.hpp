#pragma once

// Every text QEVR_scan prints of its own, exactly as printed.

#include <array>
#include <string_view>

#include "qevr/version.hpp"

namespace qevr::scan::texts {

// The row's fields in order: the tab-separated heading and the JSON keys.
inline constexpr std::array<std::string_view, 10> field_names{
    "path",        "status",         "format",      "frequency", "channels",
    "data_length", "comment_length", "duration_ms", "problems",  "comment"};

// Indexed by row_status.
inline constexpr std::array<std::string_view, 5> status_names{
    "ok", "implausible", "open_failed", "not_recognised", "read_failed"};

// In the order the problems field lists them.
inline constexpr std::array<std::string_view, 4> problem_names{"zero_data_length", "zero_frequency",
                                                               "bad_channels", "bad_version"};

inline constexpr std::string_view usage =
    "Usage: QEVR_scan [--json] [--files0-from=FILE] [--] [PATH...]\n";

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
    "  --io=ENGINE          read a walk's files through io_uring (uring), on\n"
    "                       threads alone (threads), or through io_uring where\n"
    "                       the kernel allows it (auto, the default)\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Fields: path, status (ok, implausible, open_failed, not_recognised,\n"
    "read_failed), format, frequency, channels, data_length, comment_length,\n"
    "duration_ms, problems, comment.\n"
    "\n"
    "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error,\n"
    "a list of paths that cannot be read, or rows that cannot be written.\n";

inline constexpr std::string_view version = "QEVR_scan " QEVR_HEADER_VERSION_STRING "\n";

// For --io=uring where the kernel refuses io_uring or the build lacks it.
inline constexpr std::string_view uring_refused = "QEVR_scan: io_uring is not available\n";

// Then the list's name as given, escaped as in a row, and a line feed.
inline constexpr std::string_view list_unreadable = "QEVR_scan: cannot read the list of paths: ";

}  // namespace qevr::scan::texts
