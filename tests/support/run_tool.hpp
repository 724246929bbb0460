#pragma once

#include <optional>
#include <string>
#include <vector>

#include "slow_pipe.hpp"

namespace qevr::testing {

// Where the tool's standard output goes.
enum class output_target { pipe, dev_full, closed, terminal };

struct run_options {
    output_target output = output_target::pipe;
    // Standard error goes to a pseudo-terminal rather than a pipe.
    bool error_terminal = false;
    // Nonzero: the width that terminal says it has; else it says none.
    unsigned short error_terminal_columns = 0;
    // The reading end of this pipe is handed to the tool as descriptor
    // `input_fd` (0 for standard input), and its writer started.
    slow_pipe* input = nullptr;
    int input_fd = 0;
    // Start the tool with standard input closed (`QEVR_info f <&-`), so that
    // the first file it opens gets descriptor 0.
    bool stdin_closed = false;
    // Run as the unprivileged user nobody; needs root.
    bool as_nobody = false;
    // Nonzero: the tool's process is refused io_uring, its io_uring_setup
    // failing with this errno, as under a container runtime's seccomp
    // filter (EPERM) or a kernel without io_uring (ENOSYS).
    int refuse_io_uring = 0;
    // The same for io_uring_enter alone: a ring can be set up, and does
    // nothing.
    int refuse_io_uring_enter = 0;
    // A command that runs the tool, such as strace with its options; the
    // tool's path and arguments follow it (after the emulator's command, in
    // a cross build).
    std::vector<std::string> wrapper;
    // Another executable to run instead of the built QEVR_info, built for
    // the same target: in a cross build it runs under the emulator too.
    std::string executable;
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1;    // exit status, or 128 + signal number
    long peak_kib = 0;  // the most memory it held resident, in KiB
    // Its threads' voluntary context switches, as /usr/bin/time -v counts them.
    long voluntary_switches = 0;
};

// Runs the built QEVR_info with `args` after the program name, under the
// target's emulator in a cross build. When the tool cannot be started at
// all (as nobody, say), the result is empty.
std::optional<run_result> run_tool(const std::vector<std::string>& args,
                                   const run_options& options = {});

// The path of the executable under test.
const char* tool_path();

// g++ names the sanitizers with macros, clang++ with __has_feature.
#if defined(__has_feature)
#define QEVR_TESTS_HAVE(feature) __has_feature(feature)
#else
#define QEVR_TESTS_HAVE(feature) 0
#endif

// True under ThreadSanitizer, which sees no close io_uring makes: the tool
// then closes a batch's files with calls of their own.
inline constexpr bool thread_sanitized =
#if defined(__SANITIZE_THREAD__) || QEVR_TESTS_HAVE(thread_sanitizer)
    true;
#else
    false;
#endif

// True when the tests, and so the tools, are built with AddressSanitizer
// or ThreadSanitizer: these reserve more address space than a small limit
// leaves, and start threads of their own.
inline constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__) || QEVR_TESTS_HAVE(address_sanitizer)
    true;
#else
    thread_sanitized;
#endif

// strace following every thread, its log in `log`, with `options` after:
// a run wrapped in it. LeakSanitizer cannot work under a tracer, and is
// turned off for the tool.
std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::string& log = "/dev/null");

// True when the runs go through valgrind's memcheck.
bool under_valgrind();

// True in a cross build, whose programs run under the target's emulator.
bool under_emulator();

}  // namespace qevr::testing
