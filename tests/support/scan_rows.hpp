#pragma once

// What the end-to-end tests of QEVR_scan share: running it, its heading,
// and the row of the default recording. A test target that includes this
// defines QEVR_SCAN_PATH.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "run_tool.hpp"
#include "temp_dir.hpp"

namespace qevr::testing {

inline const std::string heading =
    "path\tstatus\tformat\tfrequency\tchannels\tdata_length\tfile_size\tcomment_length\t"
    "duration_ms\tproblems\tcomment\terror\n";
// Every field after the status of a row without a header: all empty but
// the size of a file that was measured and the error of one that failed.
inline std::string no_header(std::optional<std::uint64_t> size = {}, std::string_view error = "") {
    return "\t\t\t\t\t" + (size ? std::to_string(*size) : "") + "\t\t\t\t\t" + std::string(error);
}
// Every field after the status of a row without a header, file or error.
inline const std::string no_fields = no_header();

// A row without a header, as no_header has its fields.
inline std::string bare_row(const std::string& path, const std::string& status,
                            std::optional<std::uint64_t> size = {}, std::string_view error = "") {
    return path + "\t" + status + no_header(size, error) + "\n";
}

// The default QEVRPCM recording: version 4, 5 Hz, 2 channels, 300 bytes,
// which play for one minute; its file holds all it announces.
inline std::string ok_row(const std::string& path, std::string_view comment = "") {
    return path + "\tok\tQEVRPCM4-FDC\t5\t2\t300\t" + std::to_string(318 + comment.size()) + "\t" +
           std::to_string(comment.size()) + "\t60000\t\t" + std::string(comment) + "\t\n";
}

// Runs a command of this machine (not the target's, in a cross build)
// through the shell; its standard output, or nullopt when it fails.
inline std::optional<std::string> host_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> chunk{};
    for (std::size_t count; (count = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        out.append(chunk.data(), count);
    }
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// The engine CTest runs a whole suite with (uring, threads), given to
// every run_scan as --io; none, QEVR_scan's default.
inline std::string engine_under_test() {
    const char* engine = std::getenv("QEVR_TEST_SCAN_IO");
    return engine == nullptr ? "" : engine;
}

inline std::optional<run_result> run_scan(std::vector<std::string> args, run_options options = {}) {
    options.executable = QEVR_SCAN_PATH;
    if (const std::string engine = engine_under_test(); !engine.empty()) {
        args.insert(args.begin(), "--io=" + engine);
    }
    return run_tool(args, options);
}

// Whether io_uring serves here: where it is refused, or the build has no
// liburing, QEVR_scan --io=uring says so and exits 2.
inline bool uring_usable() {
    static const bool usable = [] {
        const std::optional<run_result> result =
            run_tool({"--io=uring", "/dev/null"}, {.executable = QEVR_SCAN_PATH});
        return result && result->status != 2;
    }();
    return usable;
}

// A suite run with io_uring named is skipped whole where io_uring does not serve.
class engine_environment : public ::testing::Environment {
public:
    void SetUp() override {
        if (engine_under_test() == "uring" && !uring_usable()) {
            GTEST_SKIP() << "io_uring does not serve here";
        }
    }
};

inline ::testing::Environment* const scan_engine_environment =
    ::testing::AddGlobalTestEnvironment(new engine_environment);

inline void expect_run(const std::optional<run_result>& result, const std::string& out,
                       const std::string& err, int status) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, out);
    EXPECT_EQ(result->err, err);
    EXPECT_EQ(result->status, status);
}

// A Unix socket bound at `at`, and closed: a walk meets it as a socket.
inline void make_socket(const std::string& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.size(), sizeof(address.sun_path));
    at.copy(address.sun_path, at.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// A test with its own folder of fixtures, in subfolders where a name says so.
class scan_fixture : public ::testing::Test {
protected:
    std::string write(const bytes& content, const std::string& name = "input") {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        return dir.write(name, content).string();
    }
    [[nodiscard]] std::string path(const std::string& name) const {
        return (dir.path() / name).string();
    }

    temp_dir dir;
};

}  // namespace qevr::testing
