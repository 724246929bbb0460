/*
 * Passes the command line on as a span and exits with the report's status.
 */
#include <cstddef>
#include <span>

#include "run_report.hpp"

int main(int argc, char** argv) {
    return qevr::info::run_report(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
