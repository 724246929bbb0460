#pragma once

#include <span>

#include "report_writer.hpp"

namespace qevr::info {

// The whole run: reports on the file named by the first argument (the
// program name comes first; further arguments are ignored) and returns the
// exit status. The report goes to standard output.
int run_report(std::span<const char* const> arguments);

// The same run with the report collected in `out` and not yet flushed, so
// that the run can be driven over any descriptor.
int write_report(std::span<const char* const> arguments, report_writer& out);

}  // namespace qevr::info
