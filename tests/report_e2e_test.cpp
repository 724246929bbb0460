// Runs the built QEVR_info and compares its whole standard output, its
// standard error (always empty) and its exit status.

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/expected_output.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::PrintTo;

using testing::adpcm_file;
using testing::bytes;
using testing::expect_run;
using testing::not_recognised_text;
using testing::open_failed_text;
using testing::output_target;
using testing::qevrpcm_file;
using testing::run_options;
using testing::run_result;
using testing::run_tool;
using testing::temp_dir;
using testing::to_bytes;

// The thirteen lines of a QEVRPCM4 header, 5 Hz, 2 channels, 300 bytes,
// comment "hi".
const std::string example_report =
    "\n"
    "QEVRPCM4-FDC\n"
    "frequency = 5 \n"
    "channels = 2 \n"
    "audio data length = 300 \n"
    "comment length = 2 \n"
    "\n"
    "Duration:- 1:0 \n"
    "\n"
    "\n"
    "Comment:-\n"
    "hi\n"
    "\n";

// The tests take write(), which puts bytes in a file and gives its path, and the folder dir from
// the base class.
class report_e2e : public testing::fixture_test {};

// The last argument of expect_run is the exit status. Failures give 5, and their text is expected
// on standard output.
TEST_F(report_e2e, prints_usage_without_an_argument) {
    expect_run(run_tool({}), testing::usage_text, 5);
}

// An empty argument still counts as one, so the answer is the failed open and not the usage text.
TEST_F(report_e2e, treats_an_empty_argument_as_a_path) {
    expect_run(run_tool({""}), open_failed_text, 5);
}

TEST_F(report_e2e, reports_a_missing_file) {
    // The name is built from a file just written to the fixture's folder, so the folder exists and
    // only the file is missing.
    expect_run(run_tool({write({}) + ".missing"}), open_failed_text, 5);
}

// On Linux a directory can be opened for reading and only the read fails, hence
// not_recognised_text and not open_failed_text.
TEST_F(report_e2e, does_not_recognise_a_directory) {
    const std::string path = dir.path().string();
    expect_run(run_tool({path}), not_recognised_text(path), 5);
}

TEST_F(report_e2e, does_not_recognise_a_foreign_or_empty_file) {
    // The last two stop one letter short of the names QEVRPCM and ADPCM: a partial match must not
    // pass.
    for (const char* content : {"", "RIFF\x24\0\0\0WAVEfmt ", "QEVRPC", "ADPC"}) {
        const std::string path = write(to_bytes(content));
        expect_run(run_tool({path}), not_recognised_text(path), 5);
    }
}

TEST_F(report_e2e, prints_the_thirteen_line_example) {
    // 300 bytes at 2 samples a byte are 600 samples; at 5 Hz in 2 channels they last 60 seconds,
    // printed as 1:0.
    expect_run(run_tool({write(qevrpcm_file({.comment = "hi"}))}), example_report, 0);
}

// The example report in the README, from the sample shipped beside it.
TEST_F(report_e2e, reports_the_readme_sample) {
    // QEVR_SAMPLES_DIR has to be a string literal, as it is joined to the file name at compile
    // time. 960000 bytes are 1920000 samples, and at 8000 Hz in 2 channels they play 120 seconds.
    expect_run(run_tool({QEVR_SAMPLES_DIR "/greeting.qevr"}),
               "\nQEVRPCM4-FDC\nfrequency = 8000 \nchannels = 2 \naudio data length = 960000 \n"
               "comment length = 36 \n\nDuration:- 2:0 \n\n\nComment:-\n"
               "Recorded for the QEVR_info examples.\n\n",
               0);
}

// Further arguments are neither opened nor taken as options, so a missing file or --version among
// them changes nothing.
TEST_F(report_e2e, reads_only_the_first_argument) {
    const std::string path = write(qevrpcm_file({.comment = "hi"}));
    expect_run(run_tool({path, "/nonexistent", "--version"}), example_report, 0);
}

// With no audio data the Duration line is left out rather than printed as 0:0, and the status is
// still 0.
TEST_F(report_e2e, reports_a_header_only_adpcm_file_without_a_duration) {
    expect_run(run_tool({write(adpcm_file('2', 8000, 0))}),
               "\nADPCM2\nfrequency = 8000 \nchannels = 1 \naudio data length = 0 \n"
               "comment length = 0 \n\n",
               0);
}

// The 2 bytes left over after 66 groups add no samples, and 528 / 8 is 66 seconds, so 1:6.
TEST_F(report_e2e, reports_an_adpcm_file_with_its_duration) {
    // 200 bytes of version 3: 66 groups of 8 samples, 528 samples at 8 Hz.
    expect_run(run_tool({write(adpcm_file('3', 8, 200))}),
               "\nADPCM3\nfrequency = 8 \nchannels = 1 \naudio data length = 200 \n"
               "comment length = 0 \n\nDuration:- 1:6 \n\n",
               0);
}

TEST_F(report_e2e, does_not_pad_seconds) {
    // 5 bytes are 10 samples, 5 seconds at 2 Hz in one channel: 0:5 and not 0:05.
    const std::string path = write(qevrpcm_file({.frequency = 2, .channels = 1, .data_length = 5}));
    expect_run(run_tool({path}),
               "\nQEVRPCM4-FDC\nfrequency = 2 \nchannels = 1 \naudio data length = 5 \n"
               "comment length = 0 \n\nDuration:- 0:5 \n\n",
               0);
}

// Three channels give no duration, but the fields and the comment are still printed and the status
// stays 0.
TEST_F(report_e2e, reports_an_implausible_header_field_by_field) {
    const std::string comment = "three channels";
    const std::string path = write(qevrpcm_file({.channels = 3, .comment = comment}));
    expect_run(run_tool({path}),
               "\nQEVRPCM4-FDC\nfrequency = 5 \nchannels = 3 \naudio data length = 300 \n"
               "comment length = 14 \n\n\nComment:-\nthree channels\n\n",
               0);
}

// Sizes where a 32-bit off_t gives up: 2 GiB no longer fits in a signed
// 32-bit size, and 4 GiB and more in no 32-bit size at all. The files are
// sparse, so they cost no disk space.
struct large_file_case {
    const char* what;
    // The size of the whole file, its 10 header bytes included.
    std::uint64_t file_size;
    std::string expected_tail;  // from the data length on
};

class report_e2e_large_file : public ::testing::TestWithParam<large_file_case> {};

TEST_P(report_e2e_large_file, reports_the_true_data_length) {
    const large_file_case& c = GetParam();
    // This suite derives from TestWithParam and not from the fixture, so each test makes its own
    // folder.
    temp_dir dir;
    // Only the header is written; resize_file then extends the file. At 2^31 bytes that leaves
    // 2147483638 bytes of audio, 8589934552 samples, which are 194783 whole seconds or 3246:23.
    const std::filesystem::path path = dir.write("input", adpcm_file('2', 44100, 0));
    std::filesystem::resize_file(path, c.file_size);
    expect_run(
        run_tool({path.string()}),
        "\nADPCM2\nfrequency = 44100 \nchannels = 1 \naudio data length = " + c.expected_tail, 0);
}

// 4 samples a byte at 44100 Hz; the 10 header bytes are not audio data.
INSTANTIATE_TEST_SUITE_P(
    sizes, report_e2e_large_file,
    ::testing::Values(
        large_file_case{"two_gibibytes", std::uint64_t{1} << 31,
                        "2147483638 \ncomment length = 0 \n\nDuration:- 3246:23 \n\n"},
        large_file_case{"four_gibibytes", std::uint64_t{1} << 32,
                        "4294967286 \ncomment length = 0 \n\nDuration:- 6492:46 \n\n"},
        // 17179869208 samples are 389566 seconds.
        large_file_case{"over_four_gibibytes", (std::uint64_t{1} << 32) + 16,
                        "4294967302 \ncomment length = 0 \n\nDuration:- 6492:46 \n\n"}),
    testing::case_name{});

// One input file, given byte for byte, and the complete report expected for it.
struct comment_case {
    const char* what;
    bytes content;
    std::string expected;
};

class report_e2e_comment : public ::testing::TestWithParam<comment_case> {};

TEST_P(report_e2e_comment, prints_the_comment_up_to_its_end_or_first_zero_byte) {
    temp_dir dir;
    expect_run(run_tool({dir.write("input", GetParam().content).string()}), GetParam().expected, 0);
}

// The report of a QEVRPCM4 header, 5 Hz, 2 channels, 300 bytes, that
// announces `length` comment bytes and prints `text`.
std::string comment_report(std::uint64_t length, const std::string& text) {
    // The length is the one the header announces, which can be greater than the text printed: a
    // zero byte or the end of the file may cut the text short.
    return testing::fields_report("QEVRPCM4-FDC", 5, 2, 300, length) +
           "\nDuration:- 1:0 \n\n\nComment:-\n" + text + "\n\n";
}

// Works on its own copy and returns it. The count must not exceed the size, or the unsigned
// subtraction would wrap.
bytes without_last(bytes content, std::size_t count) {
    content.resize(content.size() - count);
    return content;
}

// 1 + 253 + 1 = 255 bytes, with different marks at the ends, so that a byte lost at either end
// shows.
const std::string longest_comment = "<" + std::string(253, 'c') + ">";

// The explicit 8 in the string_view carries the bytes after the zero into the file; built from the
// literal alone, the view would stop at "hi". Taking 6 of 8 bytes off "hi there" leaves "hi",
// while the header still announces 8.
INSTANTIATE_TEST_SUITE_P(
    comments, report_e2e_comment,
    ::testing::Values(comment_case{"one_byte", qevrpcm_file({.comment = "x"}),
                                   comment_report(1, "x")},
                      comment_case{"255_bytes_whole", qevrpcm_file({.comment = longest_comment}),
                                   comment_report(255, longest_comment)},
                      comment_case{"up_to_its_zero_byte",
                                   qevrpcm_file({.comment = std::string_view("hi\0there", 8)}),
                                   comment_report(8, "hi")},
                      // The file ends after "hi".
                      comment_case{"only_the_bytes_that_arrived",
                                   without_last(qevrpcm_file({.comment = "hi there"}), 6),
                                   comment_report(8, "hi")}),
    testing::case_name{});

// With standard input closed (`QEVR_info f <&-`) the file is opened as
// descriptor 0, a valid descriptor like any other.
TEST_F(report_e2e, reads_a_file_opened_as_descriptor_0) {
    // open gives the lowest free descriptor, which is 0 here. Code that took only numbers above 0
    // for success would report a failed open.
    expect_run(run_tool({write(qevrpcm_file({.comment = "hi"}))}, {.stdin_closed = true}),
               example_report, 0);
}

struct pipe_case {
    const char* what;
    // The number of bytes the pipe delivers at a time.
    std::size_t piece_size;
    int input_fd;  // 0: /dev/stdin; otherwise /dev/fd/N, as <(cat file) gives
};

class report_e2e_pipe : public ::testing::TestWithParam<pipe_case> {};

TEST_P(report_e2e_pipe, prints_what_the_file_itself_gives) {
    const pipe_case& c = GetParam();
    // A read from a pipe may return less than was asked for, so the tool must go on reading until
    // header and comment are complete. The report matches the file's because this header carries
    // its own data length.
    testing::slow_pipe pipe(qevrpcm_file({.comment = "hi"}), c.piece_size);
    const std::string path =
        c.input_fd == 0 ? "/dev/stdin" : "/dev/fd/" + std::to_string(c.input_fd);
    // The descriptor passed on must be the one named in the path, so both come from input_fd.
    expect_run(run_tool({path}, {.input = &pipe, .input_fd = c.input_fd}), example_report, 0);
}

// Header and comment are 18 + 2 = 20 bytes: pieces of 1, 2 and 3 bytes split them many times,
// while 64 delivers them at once.
INSTANTIATE_TEST_SUITE_P(deliveries, report_e2e_pipe,
                         ::testing::Values(pipe_case{"stdin_one_byte_at_a_time", 1, 0},
                                           pipe_case{"stdin_three_bytes_at_a_time", 3, 0},
                                           pipe_case{"stdin_at_once", 64, 0},
                                           pipe_case{"process_substitution_two_bytes_at_a_time", 2,
                                                     63}),
                         testing::case_name{});

// An ADPCM data length is the file size less the 10 header bytes, and a pipe has no size. The 4000
// bytes sent are therefore not counted, the length is 0 and no duration follows. Pieces of 5 bytes
// split the header in two.
TEST_F(report_e2e, gives_an_adpcm_stream_no_data_length_and_no_duration) {
    testing::slow_pipe pipe(adpcm_file('2', 8000, 4000), 5);
    expect_run(run_tool({"/dev/stdin"}, {.input = &pipe}),
               "\nADPCM2\nfrequency = 8000 \nchannels = 1 \naudio data length = 0 \n"
               "comment length = 0 \n\n",
               0);
}

TEST_F(report_e2e, fails_when_the_report_cannot_be_written) {
    const std::string path = write(qevrpcm_file({.comment = "hi"}));
    // Writing to /dev/full fails for want of space, and a closed descriptor cannot be written at
    // all. In both cases a good file must still end in status 5, or a caller would take the lost
    // report for a success.
    for (const output_target target : {output_target::dev_full, output_target::closed}) {
        expect_run(run_tool({path}, {.output = target}), "", 5);
    }
}

// Without an argument the status is 5 anyway; what counts here is that the failed write adds no
// message on standard error.
TEST_F(report_e2e, fails_when_a_failure_text_cannot_be_written) {
    expect_run(run_tool({}, {.output = output_target::dev_full}), "", 5);
}

}  // namespace
}  // namespace qevr
