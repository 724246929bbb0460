#pragma once

// Checks one run's output against what the input bytes allow, without the
// tool's own decoder: the harness aborts the run on any violation.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qevr::fuzzing {

struct run_under_test {
    std::span<const std::uint8_t> input;
    std::string_view path;
    bool escaped;  // outside texts were escaped, as on a terminal
    int status;
    std::string_view output;
};

// Returns an empty string when the output is right, otherwise what is wrong.
std::string check_run(const run_under_test& run);

}  // namespace qevr::fuzzing
