#pragma once

namespace qevr::scan {

namespace exit_status {
inline constexpr int all_ok = 0;
inline constexpr int some_not_ok = 1;
// A usage error, a list of paths that cannot be read, rows not written.
inline constexpr int failure = 2;
// No row at all: a gate must not pass when it checked nothing.
inline constexpr int nothing_read = 3;
// Every row ok, but some break a house rule: the archive's rules, not the
// files, fail the check.
inline constexpr int breaks_house_rules = 4;
}  // namespace exit_status

// The whole run of QEVR_scan: rows to standard output; usage errors, an
// unreadable list, write errors, a run that read nothing, the progress and
// the summary to standard error. Returns the exit status.
int run_scan(int argc, char** argv);

}  // namespace qevr::scan
