#include "scan_options.hpp"

#include <array>
#include <cstddef>

#include <getopt.h>

namespace qevr::scan {
namespace {

enum option_code : int { json_code = 1, csv_code, files0_from_code, help_code, version_code };

constexpr std::array<option, 6> long_options{{
    {"json", no_argument, nullptr, json_code},
    {"csv", no_argument, nullptr, csv_code},
    {"files0-from", required_argument, nullptr, files0_from_code},
    {"help", no_argument, nullptr, help_code},
    {"version", no_argument, nullptr, version_code},
    {nullptr, 0, nullptr, 0},
}};

}  // namespace

scan_options parse_options(int argc, char** argv) {
    scan_options options;
    if (argc < 1) {
        options.action = scan_action::usage_error;
        return options;
    }
    bool help = false;
    bool version = false;
    ::opterr = 0;  // the usage line is QEVR_scan's own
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
        case help_code:
            help = true;
            break;
        case version_code:
            version = true;
            break;
        default:
            options.action = scan_action::usage_error;
            return options;
        }
    }
    const auto first_path = static_cast<std::size_t>(::optind);
    options.paths = std::span<char* const>(argv, static_cast<std::size_t>(argc)).subspan(first_path);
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

}  // namespace qevr::scan
