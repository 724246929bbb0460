#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "output/text_escape.hpp"
#include "qevr/file_inspection.hpp"
#include "report_print.hpp"
#include "report_text.hpp"
#include "report_texts.hpp"
#include "report_writer.hpp"
#include "run_report.hpp"
#include "support/header_files.hpp"
#include "support/temp_dir.hpp"

namespace qevr::info {
namespace {

using testing::PrintTo;

// Collects what a writer would send, without a descriptor: the buffer is
// read before it is flushed.
std::string printed(report_writer& out) {
    // Gives only what is still in the buffer, so the text under test has to fit there whole.
    return {out.out.bytes.data(), out.out.used};
}

TEST(report_text, splits_at_its_placeholders) {
    // constexpr makes the split happen at compile time, so a wrong number of placeholders stops
    // the build at the static_assert.
    constexpr report_text duration_text = report_texts::duration;
    static_assert(duration_text.placeholders == 2);
    // There is one piece more than there are placeholders: text before, between and after the two
    // numbers.
    EXPECT_EQ(duration_text.pieces[0], "\nDuration:- ");
    EXPECT_EQ(duration_text.pieces[1], ":");
    EXPECT_EQ(duration_text.pieces[2], " \n");
    constexpr report_text usage_text = report_texts::usage;
    static_assert(usage_text.placeholders == 0);
    EXPECT_EQ(usage_text.pieces[0], "\nUsage: QEVR_info <QEVRPCM_file>\n\n");
}

TEST(print, fills_placeholders_in_order) {
    report_writer out;
    out.mode = outside_text_mode::raw;
    print(out, report_texts::duration, {std::uint64_t{1}, std::uint64_t{5}});
    // Text that looks like a placeholder must come out as it is: what is filled in is not searched
    // for placeholders again.
    print(out, report_texts::not_recognised, {std::string_view("a%s%lu\\")});
    EXPECT_EQ(printed(out), "\nDuration:- 1:5 \n\na%s%lu\\: Not QEVRPCM format!\n\n");
}

TEST(print, prints_numbers_in_full_without_padding) {
    report_writer out;
    // Each count of digits up to three, at both ends, and the widest.
    for (const std::uint64_t value :
         {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{99},
          std::uint64_t{100}, std::uint64_t{999}, std::uint64_t{4294967296},
          std::numeric_limits<std::uint64_t>::max()}) {
        // Each call adds to the same buffer, so the values come out in one run. 4294967296 is
        // 2^32, the first value beyond 32 bits, and the last one has all 20 digits.
        print(out, report_texts::data_length, {value});
    }
    EXPECT_EQ(printed(out),
              "audio data length = 0 \naudio data length = 7 \n"
              "audio data length = 10 \naudio data length = 99 \n"
              "audio data length = 100 \naudio data length = 999 \n"
              "audio data length = 4294967296 \naudio data length = 18446744073709551615 \n");
}

// The text as it comes in, and as a terminal should get it; the two are equal where nothing needs
// escaping.
struct escape_case {
    const char* what;
    std::string text;
    std::string escaped;
};

class escape_test : public ::testing::TestWithParam<escape_case> {};

TEST_P(escape_test, escapes_only_on_a_terminal) {
    const escape_case& c = GetParam();
    report_writer raw;
    raw.mode = outside_text_mode::raw;
    write_outside_text(raw, c.text);
    EXPECT_EQ(printed(raw), c.text);

    report_writer terminal;
    terminal.mode = outside_text_mode::escaped;
    write_outside_text(terminal, c.text);
    EXPECT_EQ(printed(terminal), c.escaped);
    EXPECT_EQ(output::needs_escaping(c.text, output::text_form::terminal), c.text != c.escaped);
}

// Escapes are three octal digits: 0x1b is 033, and 0x9b is 233. The byte 0xc2 is escaped only
// together with a following 0x80 to 0x9f, which is how UTF-8 writes the C1 controls. Backslashes
// are doubled so that a typed \033 cannot be mistaken for an escaped byte. Some literals are in
// two parts because a hex escape would swallow a following digit or letter such as 2 or A.
INSTANTIATE_TEST_SUITE_P(
    texts, escape_test,
    ::testing::Values(escape_case{"plain", "hello, world", "hello, world"},
                      escape_case{"tab_and_line_feed_kept", "a\tb\nc", "a\tb\nc"},
                      escape_case{"escape_sequence", "\x1b]0;title\x07", "\\033]0;title\\007"},
                      escape_case{"carriage_return", "one\rtwo", "one\\015two"},
                      escape_case{"delete", "x\x7fy", "x\\177y"},
                      escape_case{"backslash_doubled", "a\\033", "a\\\\033"},
                      escape_case{"utf8_c1_csi",
                                  "\xc2\x9b"
                                  "2J",
                                  "\\302\\2332J"},
                      escape_case{"utf8_c1_first", "\xc2\x80", "\\302\\200"},
                      escape_case{"utf8_c1_last", "\xc2\x9f", "\\302\\237"},
                      escape_case{"utf8_after_c1_kept", "\xc2\xa0", "\xc2\xa0"},
                      escape_case{"lead_byte_before_ascii_kept",
                                  "\xc2"
                                  "A",
                                  "\xc2"
                                  "A"},
                      escape_case{"lead_byte_before_delete", "\xc2\x7f", "\xc2\\177"},
                      escape_case{"utf8_non_control_kept", "\xc2\xa9 caf\xc3\xa9",
                                  "\xc2\xa9 caf\xc3\xa9"},
                      escape_case{"lone_lead_byte_at_end", "end\xc2", "end\xc2"},
                      escape_case{"lone_c1_byte_kept", "\x9b", "\x9b"},
                      escape_case{"version_byte_in_a_name", "ADPCM\x1b", "ADPCM\\033"}),
    testing::case_name{});

TEST(report_writer, asks_about_a_terminal_only_for_a_text_that_needs_it) {
    report_writer out;
    out.out.fd = -1;  // isatty(-1) would answer no
    // Plain text comes first: once a text has needed the answer, the mode is settled and this
    // could no longer be seen.
    write_outside_text(out, "plain");
    EXPECT_EQ(out.mode, outside_text_mode::ask_terminal);
    write_outside_text(out, "\x1b");
    EXPECT_EQ(out.mode, outside_text_mode::raw);
}

TEST(report_writer, writes_a_report_longer_than_its_buffer_whole) {
    int fds[2];
    // Nothing reads until everything is written, so the pipe is asked to hold 1 MiB; a full pipe
    // would block the writer for good.
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    report_writer out;
    out.out.fd = fds[1];
    // Pieces of 17 bytes cross the buffer's end at a different place each time.
    std::string expected;
    // Goes on until three buffers' worth is written, so the writer must empty its buffer on the
    // way. The number in each piece shows one that is lost, doubled or out of place.
    for (int i = 0; expected.size() < 3 * out.out.bytes.size(); ++i) {
        const std::string piece = std::to_string(100000 + i) + "-abcdefghij";
        write_fixed(out, piece);
        expected += piece;
    }
    // Sends the rest that did not fill a buffer; without it the end would be missing.
    ASSERT_TRUE(flush(out));
    ::close(fds[1]);
    std::string received;
    char chunk[4096];
    // read returns 0 only once the write end is closed, so the close above has to come before this
    // loop.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(received, expected);
}

TEST(report_writer, reports_a_failed_write) {
    report_writer out;
    // /dev/full opens normally and fails each write.
    out.out.fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(out.out.fd, 0);
    // Four bytes only go into the buffer, so the failure shows at the flush.
    write_fixed(out, "text");
    EXPECT_FALSE(flush(out));
    ::close(out.out.fd);
}

// QEVR_info and the inspections judge a header alike: the report gives a
// playing time exactly where an inspection of the same file finds no
// problem, and the same whole seconds.
struct verdict_case {
    const char* what;
    testing::bytes content;
};

class report_verdict : public ::testing::TestWithParam<verdict_case> {};

TEST_P(report_verdict, prints_a_duration_exactly_where_the_inspection_finds_no_problem) {
    const testing::temp_dir dir;
    const std::string path = dir.write("input.bin", GetParam().content).string();
    report_writer out;
    out.mode = outside_text_mode::raw;
    const std::array<const char*, 2> arguments{"QEVR_info", path.c_str()};
    ASSERT_EQ(write_report(arguments, out), 0);
    const file_inspection inspection = inspect_path(path.c_str());
    ASSERT_EQ(inspection.status, header_status::ok);
    const std::string report = printed(out);
    const std::size_t duration = report.find("\nDuration:- ");
    ASSERT_EQ(duration != std::string::npos, !inspection.problems.any()) << report;
    if (duration != std::string::npos) {
        const std::uint64_t seconds = inspection.time.milliseconds.value / 1000;
        EXPECT_EQ(report.substr(duration, report.find('\n', duration + 1) - duration),
                  "\nDuration:- " + std::to_string(seconds / 60) + ":" +
                      std::to_string(seconds % 60) + " ");
    }
}

INSTANTIATE_TEST_SUITE_P(
    headers, report_verdict,
    ::testing::Values(verdict_case{"qevrpcm", testing::qevrpcm_file({})},
                      verdict_case{"qevrpcm_version_5_one_channel",
                                   testing::qevrpcm_file({.version = '5',
                                                          .frequency = 7,
                                                          .channels = 1,
                                                          .data_length = 1000})},
                      verdict_case{"zero_frequency", testing::qevrpcm_file({.frequency = 0})},
                      verdict_case{"zero_data_length", testing::qevrpcm_file({.data_length = 0})},
                      verdict_case{"no_channel", testing::qevrpcm_file({.channels = 0})},
                      verdict_case{"three_channels", testing::qevrpcm_file({.channels = 3})},
                      verdict_case{"version_below_2", testing::qevrpcm_file({.version = '1'})},
                      verdict_case{"version_above_5", testing::qevrpcm_file({.version = '6'})},
                      verdict_case{"adpcm", testing::adpcm_file('3', 8000, 24000)},
                      verdict_case{"adpcm_version_above_3", testing::adpcm_file('4', 8000, 24000)},
                      verdict_case{"adpcm_without_data", testing::adpcm_file('2', 8000, 0)}),
    testing::case_name{});

TEST(write_report, prints_usage_for_an_empty_argument_vector) {
    report_writer out;
    // An empty list is handled like a missing argument: usage text and status 5.
    EXPECT_EQ(write_report({}, out), 5);
    EXPECT_EQ(printed(out), "\nUsage: QEVR_info <QEVRPCM_file>\n\n");
}

}  // namespace
}  // namespace qevr::info
