// Whole runs on inputs a well-behaved file would never be: unreadable,
// special, oddly named, cut short anywhere, and output to a terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/case_name.hpp"
#include "support/expected_output.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::adpcm_file;
using testing::bytes;
using testing::expect_run;
using testing::fields_report;
using testing::not_recognised_text;
using testing::open_failed_text;
using testing::output_target;
using testing::PrintTo;
using testing::qevrpcm_file;
using testing::run_options;
using testing::run_result;
using testing::run_tool;
using testing::temp_dir;
using testing::to_bytes;

bytes first_bytes(const bytes& whole, std::size_t count) {
    return {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count)};
}

class hostile_e2e : public testing::fixture_test {};

TEST_F(hostile_e2e, reports_a_file_it_may_not_open_as_not_found) {
    const std::string path = write(qevrpcm_file({}));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    run_options options;
    if (::geteuid() == 0) {
        // Root may open anything; the case needs an unprivileged user, who
        // must reach both the file and the executable. The build folder may
        // be closed to that user, so a copy of the tool runs from the
        // fixture folder, which is opened to everyone.
        using std::filesystem::perms;
        std::filesystem::permissions(dir.path(),
                                     perms::owner_all | perms::group_exec | perms::others_exec);
        options.executable = (dir.path() / "QEVR_info").string();
        std::filesystem::copy_file(testing::tool_path(), options.executable);
        // 0755, as installed: valgrind reads the file it runs.
        std::filesystem::permissions(options.executable,
                                     perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
        options.as_nobody = true;
    }
    const auto result = run_tool({path}, options);
    if (!result) {
        GTEST_SKIP() << "QEVR_info cannot be started as the user nobody here";
    }
    expect_run(result, open_failed_text, 5);
}

TEST_F(hostile_e2e, does_not_recognise_dev_null) {
    expect_run(run_tool({"/dev/null"}), not_recognised_text("/dev/null"), 5);
}

// Control bytes, format directives and a backslash: printed byte for byte,
// never taken as a format.
const std::string odd_name = "odd %s %n %lu %% \x1b[31m\x07\t\\ \xc2\x9b name";

TEST_F(hostile_e2e, prints_an_odd_path_byte_for_byte) {
    const std::string path = write(to_bytes("RIFF"), odd_name);
    expect_run(run_tool({path}), not_recognised_text(path), 5);
    expect_run(run_tool({path + ".missing"}), open_failed_text, 5);
}

TEST_F(hostile_e2e, refuses_a_path_longer_than_the_system_allows) {
    std::string path = dir.path().string();
    while (path.size() < 5000) {
        path += "/" + std::string(200, 'a');
    }
    expect_run(run_tool({path}), open_failed_text, 5);
}

// A path near the system's limit, made of escape bytes: on a terminal its
// escaped form is four times as long, far more than one write buffer.
TEST_F(hostile_e2e, prints_a_long_escaped_path_whole_on_a_terminal) {
    const std::string escapes(250, '\x1b');
    std::filesystem::create_directory(dir.path() / escapes);
    std::string path = dir.path().string();
    for (int i = 0; i < 14; ++i) {
        path += "/" + escapes + "/..";
    }
    path += "/foreign";
    write(to_bytes("RIFF"), "foreign");
    std::string escaped_path = dir.path().string();
    for (int i = 0; i < 14; ++i) {
        escaped_path += "/";
        for (int j = 0; j < 250; ++j) {
            escaped_path += "\\033";
        }
        escaped_path += "/..";
    }
    escaped_path += "/foreign";
    expect_run(run_tool({path}), not_recognised_text(path), 5);
    expect_run(run_tool({path}, {.output = output_target::terminal}),
               not_recognised_text(escaped_path), 5);
}

struct truncation_case {
    const char* what;
    bytes whole;
    std::size_t kept;
    std::string expected;
    int status;
};

class truncated_e2e : public ::testing::TestWithParam<truncation_case> {};

TEST_P(truncated_e2e, reads_missing_header_bytes_as_zero) {
    const truncation_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.write("input", first_bytes(c.whole, c.kept)).string();
    expect_run(run_tool({path}), c.status == 5 ? not_recognised_text(path) : c.expected, c.status);
}

// QEVRPCM4, 8000 Hz (00 00 1F 40), 2 channels, 400 bytes (00 00 01 90),
// comment "abc".
const bytes full_qevrpcm = qevrpcm_file(
    {.version = '4', .frequency = 8000, .channels = 2, .data_length = 400, .comment = "abc"});
// ADPCM3, 8000 Hz, no audio data.
const bytes full_adpcm = adpcm_file('3', 8000, 0);

INSTANTIATE_TEST_SUITE_P(
    every_field, truncated_e2e,
    ::testing::Values(
        truncation_case{"qevrpcm_inside_magic", full_qevrpcm, 6, "", 5},
        truncation_case{"qevrpcm_before_version", full_qevrpcm, 7,
                        fields_report("QEVRPCM", 0, 0, 0, 0) + "\n", 0},
        truncation_case{"qevrpcm_before_frequency", full_qevrpcm, 8,
                        fields_report("QEVRPCM4-FDC", 0, 0, 0, 0) + "\n", 0},
        truncation_case{"qevrpcm_inside_frequency", full_qevrpcm, 11,
                        fields_report("QEVRPCM4-FDC", 0x1F00, 0, 0, 0) + "\n", 0},
        truncation_case{"qevrpcm_before_channels", full_qevrpcm, 12,
                        fields_report("QEVRPCM4-FDC", 8000, 0, 0, 0) + "\n", 0},
        truncation_case{"qevrpcm_before_data_length", full_qevrpcm, 13,
                        fields_report("QEVRPCM4-FDC", 8000, 2, 0, 0) + "\n", 0},
        truncation_case{"qevrpcm_inside_data_length", full_qevrpcm, 16,
                        fields_report("QEVRPCM4-FDC", 8000, 2, 0x100, 0) + "\nDuration:- 0:0 \n\n",
                        0},
        truncation_case{"qevrpcm_before_comment_length", full_qevrpcm, 17,
                        fields_report("QEVRPCM4-FDC", 8000, 2, 400, 0) + "\nDuration:- 0:0 \n\n",
                        0},
        truncation_case{"qevrpcm_before_comment", full_qevrpcm, 18,
                        fields_report("QEVRPCM4-FDC", 8000, 2, 400, 3) +
                            "\nDuration:- 0:0 \n\n\nComment:-\n\n\n",
                        0},
        truncation_case{"qevrpcm_inside_comment", full_qevrpcm, 20,
                        fields_report("QEVRPCM4-FDC", 8000, 2, 400, 3) +
                            "\nDuration:- 0:0 \n\n\nComment:-\nab\n\n",
                        0},
        truncation_case{"adpcm_inside_magic", full_adpcm, 4, "", 5},
        truncation_case{"adpcm_before_version", full_adpcm, 5,
                        fields_report("ADPCM", 0, 1, 0, 0) + "\n", 0},
        truncation_case{"adpcm_before_frequency", full_adpcm, 6,
                        fields_report("ADPCM3", 0, 1, 0, 0) + "\n", 0},
        truncation_case{"adpcm_inside_frequency", full_adpcm, 9,
                        fields_report("ADPCM3", 0x1F00, 1, 0, 0) + "\n", 0}),
    testing::case_name{});

// Output to a terminal: bytes from the file or the command line are escaped
// there, and only there.
struct terminal_case {
    const char* what;
    bytes content;
    std::string file_name;
    std::string raw;  // the expected outputs; "{folder}" stands for the fixture folder
    std::string escaped;
    int status = 0;
};

std::string in_folder(std::string expected, const std::string& folder) {
    constexpr std::string_view marker = "{folder}";
    if (const std::size_t at = expected.find(marker); at != std::string::npos) {
        expected.replace(at, marker.size(), folder);
    }
    return expected;
}

class terminal_e2e : public ::testing::TestWithParam<terminal_case> {};

TEST_P(terminal_e2e, escapes_outside_bytes_on_a_terminal_only) {
    const terminal_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.write(c.file_name, c.content).string();
    const std::string folder = dir.path().string();
    expect_run(run_tool({path}), in_folder(c.raw, folder), c.status);
    expect_run(run_tool({path}, {.output = output_target::terminal}), in_folder(c.escaped, folder),
               c.status);
}

const std::string title_sequence = "\x1b]0;owned\x07";
const std::string clear_screen =
    "\xc2\x9b"
    "2J";

INSTANTIATE_TEST_SUITE_P(
    outside_texts, terminal_e2e,
    ::testing::Values(
        terminal_case{
            "comment", qevrpcm_file({.comment = "hi " + title_sequence + clear_screen + "\\x\r"}),
            "input",
            fields_report("QEVRPCM4-FDC", 5, 2, 300, 20) + "\nDuration:- 1:0 \n\n\nComment:-\nhi " +
                title_sequence + clear_screen + "\\x\r\n\n",
            fields_report("QEVRPCM4-FDC", 5, 2, 300, 20) +
                "\nDuration:- 1:0 \n\n\nComment:-\nhi \\033]0;owned\\007\\302\\2332J"
                "\\\\x\\015\n\n"},
        terminal_case{"version_byte", adpcm_file(0x1b, 8000, 0), "input",
                      fields_report("ADPCM\x1b", 8000, 1, 0, 0) + "\n",
                      fields_report("ADPCM\\033", 8000, 1, 0, 0) + "\n"},
        terminal_case{"path", to_bytes("RIFF"), "a\x1b[2Jb\\c",
                      "\n{folder}/a\x1b[2Jb\\c: Not QEVRPCM format!\n\n",
                      "\n{folder}/a\\033[2Jb\\\\c: Not QEVRPCM format!\n\n", 5},
        terminal_case{"plain_text_unchanged", qevrpcm_file({.comment = "caf\xc3\xa9\ttab"}),
                      "input",
                      fields_report("QEVRPCM4-FDC", 5, 2, 300, 9) +
                          "\nDuration:- 1:0 \n\n\nComment:-\ncaf\xc3\xa9\ttab\n\n",
                      fields_report("QEVRPCM4-FDC", 5, 2, 300, 9) +
                          "\nDuration:- 1:0 \n\n\nComment:-\ncaf\xc3\xa9\ttab\n\n"}),
    testing::case_name{});

// strace with the options these tests read. LeakSanitizer cannot work under
// a tracer, so a sanitizer build's leak check is left to the other tests.
std::vector<std::string> strace_wrapper(const std::string& log) {
    return {"/usr/bin/strace",    "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
            "trace=openat,close", "-o",  log};
}

// The descriptor that openat returned for `name`, and how often it was
// closed afterwards, from an strace log.
struct descriptor_history {
    int opened = 0;
    int closes = 0;
};

descriptor_history history_of(const std::string& log_path, const std::string& name) {
    std::ifstream log(log_path);
    const std::regex open_line("openat\\(AT_FDCWD, \"[^\"]*" + name + "\", [^)]*\\) = ([0-9]+)");
    descriptor_history history;
    int fd = -1;
    for (std::string line; std::getline(log, line);) {
        std::smatch match;
        if (std::regex_search(line, match, open_line)) {
            ++history.opened;
            fd = std::stoi(match[1]);
        } else if (fd >= 0 && line.find("close(" + std::to_string(fd) + ")") != std::string::npos) {
            ++history.closes;
        }
    }
    return history;
}

struct close_case {
    const char* what;
    bytes content;
    int status;
    bool stdin_closed = false;  // so that the input is opened as descriptor 0
};

class closes_once_e2e : public ::testing::TestWithParam<close_case> {};

TEST_P(closes_once_e2e, closes_the_input_exactly_once) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    temp_dir dir;
    const std::string path = dir.write("input.bin", GetParam().content).string();
    const std::string log = (dir.path() / "strace.log").string();
    const auto result =
        run_tool({path}, {.stdin_closed = GetParam().stdin_closed, .wrapper = strace_wrapper(log)});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, GetParam().status) << result->err;
    const descriptor_history history = history_of(log, "input.bin");
    EXPECT_EQ(history.opened, 1);
    EXPECT_EQ(history.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    reader_paths, closes_once_e2e,
    ::testing::Values(close_case{"qevrpcm_with_comment", qevrpcm_file({.comment = "hi"}), 0},
                      close_case{"qevrpcm_without_comment", qevrpcm_file({}), 0},
                      close_case{"qevrpcm_cut_inside_comment",
                                 first_bytes(qevrpcm_file({.comment = "hello"}), 20), 0},
                      close_case{"adpcm", adpcm_file('2', 8000, 100), 0},
                      close_case{"not_recognised", to_bytes("RIFF"), 5},
                      close_case{"opened_as_descriptor_0", qevrpcm_file({.comment = "hi"}), 0,
                                 true},
                      close_case{"not_recognised_as_descriptor_0", to_bytes("RIFF"), 5, true}),
    testing::case_name{});

TEST(closes_once, closes_nothing_when_the_open_fails) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    temp_dir dir;
    const std::string log = (dir.path() / "strace.log").string();
    const auto result =
        run_tool({(dir.path() / "missing.bin").string()}, {.wrapper = strace_wrapper(log)});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 5);
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("missing.bin\", O_RDONLY) = -1 ENOENT"), std::string::npos)
        << all.str();
    const descriptor_history history = history_of(log, "missing.bin");
    EXPECT_EQ(history.opened, 0);
    EXPECT_EQ(history.closes, 0);
}

// A read that fails (a bad sector) is a failure of the run at whichever of
// the three reads it strikes: the first 10 bytes, the rest of the header,
// the comment. Never a report of zeros or of a comment cut short.
TEST(read_errors, fail_the_run_with_the_open_failure_text) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    temp_dir dir;
    const std::string path = dir.write("input.bin", qevrpcm_file({.comment = "hi"})).string();
    // -P counts only the reads of the input, not those of the loader or of
    // an emulator, whose number differs from run to run.
    for (int nth = 1; nth <= 3; ++nth) {
        const std::string inject = "inject=read:error=EIO:when=" + std::to_string(nth);
        const auto result = run_tool(
            {path}, {.wrapper = {"/usr/bin/strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                 "-o", "/dev/null", "-P", path, "-e", "trace=read", "-e", inject}});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->out, testing::open_failed_text) << "read " << nth;
        EXPECT_EQ(result->err, "") << "read " << nth;
        EXPECT_EQ(result->status, 5) << "read " << nth;
    }
}

// A regular file's size is fstat's: a seek that fails (here every one the
// run makes on the input) leaves the report of an ADPCM file as it is,
// never with a data length that was not learnt.
TEST(seek_errors, leave_the_report_of_an_adpcm_file_unchanged) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    temp_dir dir;
    const std::string path = dir.write("input.bin", adpcm_file('2', 8000, 3300)).string();
    const auto result = run_tool(
        {path}, {.wrapper = {"/usr/bin/strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                             "/dev/null", "-P", path, "-e", "inject=lseek:error=EIO"}});
    // 13200 samples at 8000 Hz.
    expect_run(result, fields_report("ADPCM2", 8000, 1, 3300, 0) + "\nDuration:- 0:1 \n\n", 0);
}

}  // namespace
}  // namespace qevr
