// libFuzzer target: the whole run of QEVR_info on arbitrary file contents,
// with outside texts both raw and escaped, each output checked by the
// oracle.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "report_oracle.hpp"
#include "report_writer.hpp"
#include "run_report.hpp"

namespace {

// In-memory files, made once: the input the tool opens by path, and the
// output it writes its report to.
struct fuzz_files {
    int input = ::memfd_create("qevr-fuzz-input", 0);
    int output = ::memfd_create("qevr-fuzz-output", 0);
    std::string path = "/proc/self/fd/" + std::to_string(input);
};

std::string read_all(int fd) {
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    return text;
}

void reset(int fd) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_files files;
    reset(files.input);
    if (size > 0 && ::pwrite(files.input, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const char* const arguments[] = {"QEVR_info", files.path.c_str()};
    for (const bool escaped : {false, true}) {
        reset(files.output);
        qevr::info::report_writer out;
        out.out.fd = files.output;
        out.mode =
            escaped ? qevr::info::outside_text_mode::escaped : qevr::info::outside_text_mode::raw;
        const int status = qevr::info::write_report(arguments, out);
        if (!qevr::info::flush(out)) {
            std::abort();
        }
        const std::string output = read_all(files.output);
        const std::string problem =
            qevr::fuzzing::check_run({std::span(data, size), files.path, escaped, status, output});
        if (!problem.empty()) {
            std::fprintf(stderr, "wrong output (%s):\n%s\n", problem.c_str(), output.c_str());
            std::abort();
        }
    }
    return 0;
}
