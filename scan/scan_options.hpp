#pragma once

#include <span>

#include "row_format.hpp"
#include "uring_engine.hpp"

namespace qevr::scan {

enum class scan_action { scan, help, version, usage_error };

struct scan_options {
    scan_action action = scan_action::scan;
    output_form form = output_form::tsv;
    const char* files0_from = nullptr;  // null: the paths come from the command line
    io_engine io = io_engine::automatic;
    std::span<char* const> paths;
};

// GNU conventions through getopt_long: options may follow paths, "--" ends
// them, and a long option may be abbreviated while it stays unambiguous.
// Paths and --files0-from together, neither of them, an unknown option or
// an --io that names no engine are a usage error. Reorders `argv` as getopt_long does.
[[nodiscard]] scan_options parse_options(int argc, char** argv);

}  // namespace qevr::scan
