#pragma once

// What the end-to-end tests expect of a run, spelled out here once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "run_tool.hpp"
#include "temp_dir.hpp"

namespace qevr::testing {

inline const std::string usage_text = "\nUsage: QEVR_info <QEVRPCM_file>\n\n";
inline const std::string open_failed_text = "\nFile not found...!!!\n\n";

inline std::string not_recognised_text(const std::string& path) {
    return "\n" + path + ": Not QEVRPCM format!\n\n";
}

// The five field lines that start every report.
inline std::string fields_report(const std::string& name, std::uint64_t frequency,
                                 std::uint64_t channels, std::uint64_t data_length,
                                 std::uint64_t comment_length) {
    return "\n" + name + "\nfrequency = " + std::to_string(frequency) +
           " \nchannels = " + std::to_string(channels) +
           " \naudio data length = " + std::to_string(data_length) +
           " \ncomment length = " + std::to_string(comment_length) + " \n";
}

// The run happened, printed exactly `out`, nothing on standard error, and
// exited with `status`.
inline void expect_run(const std::optional<run_result>& result, const std::string& out,
                       int status) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, out);
    EXPECT_EQ(result->err, "");
    EXPECT_EQ(result->status, status);
}

// A test with its own folder of fixtures.
class fixture_test : public ::testing::Test {
protected:
    // Writes a fixture file; returns its path.
    std::string write(const bytes& content, std::string_view name = "input") {
        return dir.write(name, content).string();
    }

    temp_dir dir;
};

}  // namespace qevr::testing
