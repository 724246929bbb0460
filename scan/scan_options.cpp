#include "scan_options.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <getopt.h>

namespace qevr::scan {
namespace {

enum option_code : int { json_code = 1, files0_from_code, help_code, version_code, io_code };

constexpr std::array<option, 6> long_options{{
    {"json", no_argument, nullptr, json_code},
    {"files0-from", required_argument, nullptr, files0_from_code},
    {"io", required_argument, nullptr, io_code},
    {"help", no_argument, nullptr, help_code},
    {"version", no_argument, nullptr, version_code},
    {nullptr, 0, nullptr, 0},
}};

std::optional<io_engine> engine_named(std::string_view name) {
    if (name == "auto") {
        return io_engine::automatic;
    }
    if (name == "uring") {
        return io_engine::uring;
    }
    if (name == "threads") {
        return io_engine::threads;
    }
    return std::nullopt;
}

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
        case files0_from_code:
            options.files0_from = ::optarg;
            break;
        case io_code:
            if (const std::optional<io_engine> engine = engine_named(::optarg)) {
                options.io = *engine;
                break;
            }
            options.action = scan_action::usage_error;
            return options;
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
