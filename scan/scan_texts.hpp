#pragma once

// Every text QEVR_scan prints of its own, exactly as printed.

#include <array>
#include <string_view>

#include "qevr/version.hpp"

namespace qevr::scan::texts {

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
// An --io that names no engine, as GNU tools word an invalid argument:
// "QEVR_scan: invalid argument 'fast' for '--io'", then the valid ones.
inline constexpr std::string_view invalid_argument = "QEVR_scan: invalid argument '";
inline constexpr std::string_view for_io = "' for '--io'\nValid arguments are:\n";
// Before each engine name of that list, which quote_end ends.
inline constexpr std::string_view valid_argument = "  - '";
inline constexpr std::string_view try_help = "Try 'QEVR_scan --help' for more information.\n";

inline constexpr std::string_view help_body =
    "Check the headers of ADPCM and QEVRPCM audio files: one row per file.\n"
    "\n"
    "A PATH that is a directory is walked recursively, its entries in byte-wise\n"
    "order; only regular files are read, and symbolic links met in the walk are\n"
    "not followed.\n"
    "\n"
    "  --json               write JSON Lines instead of tab-separated rows\n"
    "  --csv                write comma-separated rows for spreadsheets: RFC 4180\n"
    "                       quotes, CR LF line ends, a ' before a path or\n"
    "                       comment that would start a formula, and every byte\n"
    "                       that is not UTF-8 escaped\n"
    "  --files0-from=FILE   read the paths from FILE, each ended by a NUL byte;\n"
    "                       - reads them from standard input\n"
    "  --include=GLOB       read only the files of a walk whose name matches GLOB\n"
    "  --exclude=GLOB       skip the files of a walk whose name matches GLOB;\n"
    "                       both may be repeated, and an exclude wins\n"
    "  --progress           show the progress on standard error, as is done when\n"
    "                       it is a terminal and standard output is not\n"
    "  --no-progress        never show the progress\n"
    "  --summary            write the summary on standard error at the end,\n"
    "                       without the progress\n"
    "  --io=ENGINE          how a walk's files are read: auto (the default)\n"
    "                       through io_uring where the kernel allows it, else\n"
    "                       on threads; uring or threads to name one\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Fields: path, status (ok, implausible, truncated, open_failed,\n"
    "not_recognised, read_failed, list_failed), format, frequency, channels,\n"
    "data_length, file_size, comment_length, duration_ms, problems, comment,\n"
    "error (such as ENOENT, for open_failed, read_failed and list_failed).\n"
    "\n"
    "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error,\n"
    "a list of paths that cannot be read, or output that cannot be written, 3 when\n"
    "no file was read at all.\n";

// The status line while a scan runs, written over itself on a terminal:
// "\rQEVR_scan: 1200 files read, 3 not ok, 5400 files/s".
inline constexpr std::string_view progress_start = "\rQEVR_scan: ";
inline constexpr std::string_view file_read = " file read";
inline constexpr std::string_view files_read = " files read";
inline constexpr std::string_view progress_separator = ", ";
inline constexpr std::string_view not_ok = " not ok";
inline constexpr std::string_view files_per_second = " files/s";

// The summary that replaces it at the end, the statuses in the order of
// status_names, those with no row left out:
// "QEVR_scan: 1203 files: 1200 ok, 3 truncated; ok files play 2:03:04.567".
inline constexpr std::string_view file = " file";
inline constexpr std::string_view files = " files";
inline constexpr std::string_view ok_files_play = "; ok files play ";
// After the playing time when an ok file plays longer than 2^64 - 1 ms.
inline constexpr std::string_view or_more = " or more";
// Last, when a signal stopped the scan before its end.
inline constexpr std::string_view interrupted = "; interrupted";

// When the scan can get no more memory: the rows found so far are kept.
inline constexpr std::string_view memory_exhausted = "QEVR_scan: memory exhausted\n";

// Then the system's text for the error, as coreutils word it:
// "QEVR_scan: write error: No space left on device".
inline constexpr std::string_view write_error = "QEVR_scan: write error: ";

// After the heading, for a run that gave no row at all.
inline constexpr std::string_view nothing_read = "QEVR_scan: no files were read\n";

// For --io=uring where the kernel refuses io_uring or the build lacks it.
inline constexpr std::string_view uring_refused = "QEVR_scan: io_uring is not available\n";

inline constexpr std::string_view version = "QEVR_scan " QEVR_HEADER_VERSION_STRING "\n";

// Then the list's name as given, escaped as in a row, and a line feed.
inline constexpr std::string_view list_unreadable = "QEVR_scan: cannot read the list of paths: ";

}  // namespace qevr::scan::texts
