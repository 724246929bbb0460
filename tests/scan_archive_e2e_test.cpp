// Runs the built QEVR_scan on what an archive of recordings holds: files
// cut short, a table for spreadsheets, files that are not recordings, a
// long scan on a terminal. Compares its whole standard output, its
// standard error and its exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/scan_rows.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

using testing::PrintTo;

using testing::adpcm_file;
using testing::bytes;
using testing::expect_run;
using testing::heading;
using testing::no_fields;
using testing::ok_row;
using testing::qevrpcm_file;
using testing::qevrpcm_recording;
using testing::run_scan;
using testing::to_bytes;

class scan_archive_e2e : public testing::scan_fixture {
protected:
    // Runs with the fixture folder as the working directory.
    std::optional<testing::run_result> run_in_dir(const std::vector<std::string>& args) {
        const fs::path previous = fs::current_path();
        fs::current_path(dir.path());
        auto result = run_scan(args);
        fs::current_path(previous);
        return result;
    }
};

std::string python(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 '" + script + "'";
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    return testing::host_output(command).value_or("(python3 failed)");
}

void write_text(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

bytes resized(bytes content, std::size_t size) {
    content.resize(size, 0x5A);
    return content;
}

struct length_case {
    const char* what;
    bytes content;
    std::string fields;  // everything after the path
    int status;
};

class scan_length_e2e : public scan_archive_e2e,
                        public ::testing::WithParamInterface<length_case> {};

TEST_P(scan_length_e2e, compares_the_file_size_with_what_the_header_announces) {
    const std::string file = write(GetParam().content);
    expect_run(run_scan({file}), heading + file + GetParam().fields + "\n", "", GetParam().status);
}

// The recording announces 18 + 2 + 300 bytes.
const bytes recording = qevrpcm_recording({.comment = "hi"});

INSTANTIATE_TEST_SUITE_P(
    sizes, scan_length_e2e,
    ::testing::Values(
        length_case{"exact", recording, "\tok\tQEVRPCM4-FDC\t5\t2\t300\t320\t2\t60000\t\thi\t", 0},
        length_case{"longer", resized(recording, 1000),
                    "\tok\tQEVRPCM4-FDC\t5\t2\t300\t1000\t2\t60000\t\thi\t", 0},
        length_case{"one_byte_short", resized(recording, 319),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t319\t2\t60000\ttruncated\thi\t", 1},
        length_case{"most_of_the_data_missing", resized(recording, 21),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t21\t2\t60000\ttruncated\thi\t", 1},
        length_case{"no_data", resized(recording, 20),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t20\t2\t60000\ttruncated\thi\t", 1},
        length_case{"comment_cut_short", resized(recording, 19),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t19\t2\t60000\ttruncated\th\t", 1},
        // A broken rule wins over the length, which the problems still name.
        length_case{"implausible_and_truncated", qevrpcm_file({.frequency = 0}),
                    "\timplausible\tQEVRPCM4-FDC\t0\t2\t300\t18\t0\t\tzero_frequency,truncated\t\t",
                    1},
        length_case{"implausible_with_its_data", qevrpcm_recording({.frequency = 0}),
                    "\timplausible\tQEVRPCM4-FDC\t0\t2\t300\t318\t0\t\tzero_frequency\t\t", 1},
        // Its data length is what its size leaves after the header.
        length_case{"adpcm", adpcm_file('2', 200, 50),
                    "\tok\tADPCM2\t200\t1\t50\t60\t0\t1000\t\t\t", 0},
        length_case{"adpcm_header_cut_short", to_bytes("ADPCM2"),
                    "\timplausible\tADPCM2\t0\t1\t0\t6\t0\t\tzero_data_length,zero_frequency\t\t",
                    1}),
    testing::case_name{});

TEST_F(scan_archive_e2e, gives_every_row_with_a_header_a_list_of_problems_in_json) {
    write(qevrpcm_recording({}), "walk/a");
    write(resized(qevrpcm_recording({}), 100), "walk/b");
    write(qevrpcm_file({.channels = 0}), "walk/c");
    write(to_bytes("RIFF"), "walk/d");
    const std::string walk = path("walk");
    const std::string fields = "\"format\":\"QEVRPCM4-FDC\",\"frequency\":5,\"channels\":";
    expect_run(
        run_scan({"--json", walk}),
        "{\"path\":\"" + walk + "/a\",\"status\":\"ok\"," + fields +
            "2,\"data_length\":300,\"file_size\":318,\"comment_length\":0,\"duration_ms\":60000,"
            "\"problems\":[],\"comment\":null,\"error\":null}\n"
            "{\"path\":\"" +
            walk + "/b\",\"status\":\"truncated\"," + fields +
            "2,\"data_length\":300,\"file_size\":100,\"comment_length\":0,\"duration_ms\":60000,"
            "\"problems\":[\"truncated\"],\"comment\":null,\"error\":null}\n"
            "{\"path\":\"" +
            walk + "/c\",\"status\":\"implausible\"," + fields +
            "0,\"data_length\":300,\"file_size\":18,\"comment_length\":0,\"duration_ms\":null,"
            "\"problems\":[\"bad_channels\",\"truncated\"],\"comment\":null,\"error\":null}\n"
            "{\"path\":\"" +
            walk +
            "/d\",\"status\":\"not_recognised\",\"format\":null,"
            "\"frequency\":null,\"channels\":null,\"data_length\":null,\"file_size\":4,"
            "\"comment_length\":null,\"duration_ms\":null,\"problems\":null,\"comment\":null,"
            "\"error\":null}\n",
        "", 1);
}

// Comments that a spreadsheet would misread, and what the comment field
// holds in CSV.
struct csv_case {
    std::string_view comment;
    std::string_view field;
};

constexpr std::array<csv_case, 19> csv_cases{{
    {"hi", "hi"},
    {"a,b", "\"a,b\""},
    {"say \"hi\"", "\"say \"\"hi\"\"\""},
    {"\"", "\"\"\"\""},
    {" x", "\" x\""},
    {"x ", "\"x \""},
    {"a b", "a b"},
    {"=1+2", "\"'=1+2\""},
    {"+1", "\"'+1\""},
    {"-1", "\"'-1\""},
    {"@SUM(A1)", "\"'@SUM(A1)\""},
    {"a=1", "a=1"},
    {"'=x", "'=x"},
    {"a\nb", "a\\nb"},
    {"\r=1", "\\r=1"},
    // Bytes that are no UTF-8 are escaped, so that any reader decodes the
    // file; UTF-8, a C1 control aside, is kept.
    {"\xff\xfe,", "\"\\377\\376,\""},
    {"Ren\xe9"
     "e",
     "Ren\\351e"},
    {"Ren\xc3\xa9"
     "e \xc2\x85",
     "Ren\xc3\xa9"
     "e \\302\\205"},
    {"\xc3", "\\303"},
}};

std::string case_name(std::size_t index) {
    return std::string(index < 10 ? "0" : "") + std::to_string(index);
}

const std::string csv_heading =
    "path,status,format,frequency,channels,data_length,file_size,comment_length,duration_ms,"
    "problems,comment,error\r\n";

TEST_F(scan_archive_e2e, writes_csv_that_quotes_what_a_spreadsheet_would_misread) {
    // A comma sorts before the digits of the other names.
    write(qevrpcm_recording({}), "walk/, =x");
    std::string rows =
        csv_heading + "\"" + path("walk/, =x") + "\",ok,QEVRPCM4-FDC,5,2,300,318,0,60000,,,\r\n";
    for (std::size_t i = 0; i < csv_cases.size(); ++i) {
        const csv_case& c = csv_cases[i];
        write(qevrpcm_recording({.comment = c.comment}), "walk/" + case_name(i));
        rows += path("walk/" + case_name(i)) + ",ok,QEVRPCM4-FDC,5,2,300," +
                std::to_string(318 + c.comment.size()) + "," + std::to_string(c.comment.size()) +
                ",60000,," + std::string(c.field) + ",\r\n";
    }
    // Several problems are one field; a row without a header is all empty
    // but for its size, and a Latin-1 name is escaped as a comment is.
    write(qevrpcm_file({.channels = 3}), "walk/implausible");
    write(to_bytes("RIFF"), "walk/riff\xe9");
    rows += path("walk/implausible") +
            ",implausible,QEVRPCM4-FDC,5,3,300,18,0,,\"bad_channels,truncated\",,\r\n" +
            path("walk/riff\\351") + ",not_recognised,,,,,4,,,,,\r\n";
    expect_run(run_scan({"--csv", path("walk")}), rows, "", 1);
    // A path given as it is can start a formula too.
    write(qevrpcm_recording({}), "-x");
    expect_run(run_in_dir({"--csv", "--", "-x"}),
               csv_heading + "\"'-x\",ok,QEVRPCM4-FDC,5,2,300,318,0,60000,,,\r\n", "", 0);
}

// Reads the TSV as its readers should, with no quoting at all and the
// bytes that are not UTF-8 kept, and the CSV as anyone would, with the
// defaults of Python's csv module and of pandas, which decode UTF-8 and
// stop at any other byte. Every field, unescaped, must be the TSV's.
constexpr std::string_view compare_tables = R"(import csv, math, re, sys
import pandas as pd

ESCAPES = {b'\\': b'\\', b't': b'\t', b'n': b'\n', b'r': b'\r'}

def unescape(field):
    return re.sub(rb'\\([\\tnr]|[0-7]{3})',
                  lambda m: ESCAPES.get(m[1]) or bytes([int(m[1], 8)]), field)

with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as table:
    tsv = list(csv.reader(table, delimiter='\t', quoting=csv.QUOTE_NONE))
formula = ('=', '+', '-', '@')
expected = [[unescape(("'" + f if f[:1] in formula else f).encode('utf-8', 'surrogateescape'))
             for f in row] for row in tsv]

def text(value):
    if isinstance(value, float):
        return '' if math.isnan(value) else str(int(value))
    return str(value)

frame = pd.read_csv(sys.argv[2])
readers = {
    'csv': list(csv.reader(open(sys.argv[2], newline=''))),
    'pandas': [list(frame.columns)] + [[text(v) for v in row]
                                       for row in frame.itertuples(index=False)],
}
for reader, rows in readers.items():
    for want, got in zip(expected, rows):
        got = [unescape(field.encode('utf-8')) for field in got]
        if want != got:
            print(reader, 'differs:', want, got)
    print(reader, len(rows), 'rows;', len(tsv), 'rows of', {len(row) for row in tsv}, 'fields')
)";

TEST_F(scan_archive_e2e, writes_csv_that_reads_back_as_the_tab_separated_rows) {
    for (std::size_t i = 0; i < csv_cases.size(); ++i) {
        write(qevrpcm_recording({.comment = csv_cases[i].comment}), "walk/" + case_name(i));
    }
    write(qevrpcm_file({.frequency = 0, .comment = "\"=cut\tshort"}), "walk/\"quoted\",name");
    write(to_bytes("RIFF"), "walk/ -lead\xc3");
    // Latin-1 names and comments, as old archives hold them, beside UTF-8.
    write(qevrpcm_recording({.comment = "Ren\xe9"
                                        "e \xe0 l'\xe9"
                                        "cole"}),
          "walk/caf\xe9.qevr");
    write(qevrpcm_recording({.comment = "d\xc3\xa9j\xc3\xa0 \xe9"}), "walk/\xc3\xa9t\xc3\xa9\xff");
    write(to_bytes("\xe9t\xe9"), "walk/\xe9t\xe9.txt");
    const std::string walk = path("walk");
    const std::string tsv = path("rows.tsv");
    const std::string csv = path("rows.csv");
    const auto tsv_run = run_scan({walk});
    const auto csv_run = run_scan({"--csv", walk});
    ASSERT_TRUE(tsv_run && csv_run);
    write_text(tsv, tsv_run->out);
    write_text(csv, csv_run->out);
    write_text(path("compare.py"), compare_tables);
    EXPECT_EQ(python(path("compare.py"), {tsv, csv}),
              "csv 25 rows; 25 rows of {12} fields\npandas 25 rows; 25 rows of {12} fields\n");
}

struct option_error_case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // the first line, before the one that points to --help
};

class scan_option_error_e2e : public scan_archive_e2e,
                              public ::testing::WithParamInterface<option_error_case> {};

TEST_P(scan_option_error_e2e, names_the_option_and_points_to_help) {
    expect_run(
        run_scan(GetParam().args), "",
        "QEVR_scan: " + GetParam().message + "\nTry 'QEVR_scan --help' for more information.\n", 2);
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, scan_option_error_e2e,
    ::testing::Values(
        option_error_case{
            "unknown_long", {"x", "--max-depth=1"}, "unrecognized option '--max-depth=1'"},
        option_error_case{"unknown_letter", {"-L", "x"}, "invalid option -- 'L'"},
        option_error_case{"first_of_letters", {"-jL", "x"}, "invalid option -- 'j'"},
        option_error_case{"list_without_its_name",
                          {"--files0-from"},
                          "option '--files0-from' requires an argument"},
        // Named in full, as getopt_long names it, when abbreviated.
        option_error_case{"abbreviated_with_a_value",
                          {"--js=yes", "x"},
                          "option '--json' doesn't allow an argument"},
        option_error_case{"control_byte", {"--\x1b[2J", "x"}, "unrecognized option '--\\033[2J'"},
        // As getopt_long words it when it would say so itself.
        option_error_case{"ambiguous",
                          {"--exp=1", "x"},
                          "option '--exp=1' is ambiguous; possibilities: '--expect' "
                          "'--expect-file'"},
        option_error_case{"no_name", {"--=x", "x"}, "unrecognized option '--=x'"},
        option_error_case{"ambiguous_among_three",
                          {"x", "--e"},
                          "option '--e' is ambiguous; possibilities: '--exclude' '--expect' "
                          "'--expect-file'"},
        option_error_case{
            "io_without_its_engine", {"x", "--io"}, "option '--io' requires an argument"},
        option_error_case{"io_naming_no_engine",
                          {"--io=fast\t", "x"},
                          "invalid argument 'fast\\t' for '--io'\nValid arguments are:\n"
                          "  - 'auto'\n  - 'uring'\n  - 'threads'"}),
    testing::case_name{});

// A folder of recordings and the files that gather beside them, by name
// in the walk's order, and the row of each.
const std::vector<std::pair<std::string, std::string>> archive_rows{
    {"walk/.hidden.qevr", ok_row("walk/.hidden.qevr")},
    {"walk/README.txt", testing::bare_row("walk/README.txt", "not_recognised", 20)},
    {"walk/a.qevr", ok_row("walk/a.qevr")},
    {"walk/b.adpcm", "walk/b.adpcm\tok\tADPCM2\t200\t1\t50\t60\t0\t1000\t\t\t\n"},
    {"walk/cut.qevr",
     "walk/cut.qevr\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t18\t0\t60000\ttruncated\t\t\n"},
    {"walk/sub/c.qevr", ok_row("walk/sub/c.qevr")},
    {"walk/sub/notes.wav", testing::bare_row("walk/sub/notes.wav", "not_recognised", 4)},
};

struct filter_case {
    const char* what;
    std::vector<std::string> args;  // before the folder "walk"
    std::vector<std::string> read;  // the files that give a row, in order
    int status;
};

class scan_filter_e2e : public scan_archive_e2e,
                        public ::testing::WithParamInterface<filter_case> {};

TEST_P(scan_filter_e2e, reads_the_files_of_a_walk_that_the_patterns_choose) {
    write(qevrpcm_recording({}), "walk/.hidden.qevr");
    write(to_bytes("Recordings of 2024.\n"), "walk/README.txt");
    write(qevrpcm_recording({}), "walk/a.qevr");
    write(adpcm_file('2', 200, 50), "walk/b.adpcm");
    write(qevrpcm_file({}), "walk/cut.qevr");
    write(qevrpcm_recording({}), "walk/sub/c.qevr");
    write(to_bytes("RIFF"), "walk/sub/notes.wav");
    std::string rows = heading;
    for (const std::string& name : GetParam().read) {
        const auto row = std::find_if(archive_rows.begin(), archive_rows.end(),
                                      [&name](const auto& entry) { return entry.first == name; });
        ASSERT_NE(row, archive_rows.end()) << name;
        rows += row->second;
    }
    std::vector<std::string> args = GetParam().args;
    args.emplace_back("walk");
    expect_run(run_in_dir(args), rows,
               GetParam().status == 3 ? "QEVR_scan: no files were read\n" : "", GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    patterns, scan_filter_e2e,
    ::testing::Values(
        filter_case{"none",
                    {},
                    {"walk/.hidden.qevr", "walk/README.txt", "walk/a.qevr", "walk/b.adpcm",
                     "walk/cut.qevr", "walk/sub/c.qevr", "walk/sub/notes.wav"},
                    1},
        // A '*' matches a leading dot, and a folder is walked whatever its name.
        filter_case{"includes",
                    {"--include=*.qevr", "--include", "*.adpcm"},
                    {"walk/.hidden.qevr", "walk/a.qevr", "walk/b.adpcm", "walk/cut.qevr",
                     "walk/sub/c.qevr"},
                    1},
        filter_case{"includes_and_an_exclude",
                    {"--include=*.qevr", "--exclude=cut.*", "--include=*.adpcm"},
                    {"walk/.hidden.qevr", "walk/a.qevr", "walk/b.adpcm", "walk/sub/c.qevr"},
                    0},
        filter_case{"excludes",
                    {"--exclude=*.txt", "--exclude=*.wav", "--exclude=.*"},
                    {"walk/a.qevr", "walk/b.adpcm", "walk/cut.qevr", "walk/sub/c.qevr"},
                    1},
        filter_case{"include_by_whole_name", {"--include=c.qevr"}, {"walk/sub/c.qevr"}, 0},
        filter_case{
            "bracket_and_question_mark", {"--include=[ab].?*"}, {"walk/a.qevr", "walk/b.adpcm"}, 0},
        // Nothing read is no pass.
        filter_case{"exclude_wins", {"--include=*", "--exclude=*"}, {}, 3},
        filter_case{"paths_given_are_read",
                    {"--include=*.qevr", "--exclude=README*", "walk/README.txt"},
                    {"walk/README.txt", "walk/.hidden.qevr", "walk/a.qevr", "walk/cut.qevr",
                     "walk/sub/c.qevr"},
                    1}),
    testing::case_name{});

bool have_terminals() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Standard error of a scan that shows its progress, checked and without
// its status lines: each starts with a carriage return, and the last is
// blanked before the summary. Empty when the lines are malformed.
std::string summary_of(const std::string& err) {
    static const std::regex lines(
        "((?:\r"
        "QEVR_scan: \\d+ files? read, \\d+ not ok, \\d+ files/s *)*)"
        "(?:\r( +)\r)?([^\r]*)");
    std::smatch parts;
    if (!std::regex_match(err, parts, lines) || (parts[1].length() == 0) != !parts[2].matched) {
        return "";
    }
    if (parts[2].matched) {
        // The blanks cover the last line, which leaves off after its rate.
        std::string last = parts[1].str().substr(parts[1].str().rfind('\r') + 1);
        last.erase(last.find_last_not_of(' ') + 1);
        EXPECT_EQ(static_cast<std::size_t>(parts[2].length()), last.size()) << err;
    }
    return parts[3].str();
}

TEST_F(scan_archive_e2e, shows_its_progress_on_a_terminal_and_sums_up_at_the_end) {
    if (!have_terminals()) {
        GTEST_SKIP() << "no pseudo-terminal to run QEVR_scan on";
    }
    if (testing::under_valgrind()) {
        // valgrind runs one thread at a time, so the line's own thread may
        // not get its turn within the scan's second.
        GTEST_SKIP() << "the progress line's timing does not hold under valgrind";
    }
    const std::string good = write(qevrpcm_recording({}), "good");
    const std::string cut = write(qevrpcm_file({}), "cut");
    const std::string riff = write(to_bytes("RIFF"), "riff");
    // 4 samples at 3 Hz.
    const std::string adpcm = write(adpcm_file('2', 3, 1), "adpcm");
    // A scan that waits well over a second for this header, so that the
    // line is drawn a few times meanwhile.
    testing::slow_pipe slow(qevrpcm_file({.comment = "hi"}), 1, std::chrono::milliseconds(60));
    const auto result =
        run_scan({good, cut, riff, "/dev/stdin", adpcm}, {.error_terminal = true, .input = &slow});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out,
              heading + ok_row(good) + cut +
                  "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t18\t0\t60000\ttruncated\t\t\n" +
                  testing::bare_row(riff, "not_recognised", 4) +
                  "/dev/stdin\tok\tQEVRPCM4-FDC\t5\t2\t300\t\t2\t60000\t\thi\t\n" + adpcm +
                  "\tok\tADPCM2\t3\t1\t1\t11\t0\t1333\t\t\t\n");
    EXPECT_EQ(result->status, 1);
    EXPECT_TRUE(result->err.starts_with("\rQEVR_scan: ")) << result->err;
    EXPECT_EQ(
        summary_of(result->err),
        "QEVR_scan: 5 files: 3 ok, 1 not_recognised, 1 truncated; ok files play 0:02:01.333\n")
        << result->err;
}

// Two recordings of half an hour: the minutes carry into the hour.
TEST_F(scan_archive_e2e, sums_up_a_playing_time_of_whole_hours) {
    const bytes half_hour = qevrpcm_recording({.data_length = 9000});
    const std::string first = write(half_hour, "first");
    const std::string second = write(half_hour, "second");
    const std::string fields = "\tok\tQEVRPCM4-FDC\t5\t2\t9000\t9018\t0\t1800000\t\t\t\n";
    const auto result = run_scan({"--progress", first, second});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, heading + first + fields + second + fields);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(summary_of(result->err), "QEVR_scan: 2 files: 2 ok; ok files play 1:00:00.000\n")
        << result->err;
}

struct progress_case {
    const char* what;
    std::vector<std::string> options;
    bool error_terminal;
    testing::output_target output;
    bool summary;  // else nothing on standard error
};

class scan_progress_e2e : public scan_archive_e2e,
                          public ::testing::WithParamInterface<progress_case> {};

TEST_P(scan_progress_e2e, shows_progress_on_a_terminal_for_rows_that_go_elsewhere_unless_told) {
    if (GetParam().error_terminal && !have_terminals()) {
        GTEST_SKIP() << "no pseudo-terminal to run QEVR_scan on";
    }
    const std::string file = write(qevrpcm_recording({}));
    std::vector<std::string> args = GetParam().options;
    args.push_back(file);
    const auto result =
        run_scan(args, {.output = GetParam().output, .error_terminal = GetParam().error_terminal});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, heading + ok_row(file));
    EXPECT_EQ(result->status, 0);
    if (GetParam().summary) {
        EXPECT_EQ(summary_of(result->err), "QEVR_scan: 1 file: 1 ok; ok files play 0:01:00.000\n")
            << result->err;
    } else {
        EXPECT_EQ(result->err, "");
    }
}

using testing::output_target;

INSTANTIATE_TEST_SUITE_P(
    terminals, scan_progress_e2e,
    ::testing::Values(
        progress_case{"on_a_terminal", {}, true, output_target::pipe, true},
        progress_case{"not_on_a_terminal", {}, false, output_target::pipe, false},
        progress_case{"rows_on_the_terminal_too", {}, true, output_target::terminal, false},
        progress_case{"turned_off", {"--no-progress"}, true, output_target::pipe, false},
        progress_case{"forced", {"--progress"}, false, output_target::pipe, true},
        progress_case{
            "forced_with_rows_on_a_terminal", {"--progress"}, false, output_target::terminal, true},
        progress_case{"the_last_one_counts",
                      {"--no-progress", "--progress"},
                      false,
                      output_target::pipe,
                      true},
        progress_case{
            "turned_off_last", {"--progress", "--no-progress"}, true, output_target::pipe, false},
        // For a CI log, which is no terminal.
        progress_case{"summary", {"--summary"}, false, output_target::pipe, true},
        progress_case{
            "summary_with_rows_on_a_terminal", {"--summary"}, false, output_target::terminal, true},
        progress_case{"summary_without_the_progress",
                      {"--no-progress", "--summary"},
                      true,
                      output_target::pipe,
                      true}),
    testing::case_name{});

// The status lines a scan drew on standard error, each without the carriage
// return before it, then the blanks that erased the last and the summary.
std::vector<std::string> lines_drawn(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t at = err.find('\r'); at != std::string::npos;) {
        const std::size_t next = err.find('\r', at + 1);
        lines.push_back(err.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return lines;
}

struct width_case {
    const char* what;
    unsigned short columns;  // 0: the terminal tells none
    std::size_t room;        // the longest line, one column short of the width
};

class scan_width_e2e : public scan_archive_e2e, public ::testing::WithParamInterface<width_case> {};

// A wrapped line would leave a stale line behind at each redraw.
TEST_P(scan_width_e2e, cuts_the_progress_line_to_the_terminal_width) {
    if (!have_terminals()) {
        GTEST_SKIP() << "no pseudo-terminal to run QEVR_scan on";
    }
    if (testing::under_valgrind()) {
        GTEST_SKIP() << "the progress line's timing does not hold under valgrind";
    }
    const std::string good = write(qevrpcm_recording({}), "good");
    testing::slow_pipe slow(qevrpcm_file({}), 1, std::chrono::milliseconds(50));
    const auto result = run_scan(
        {good, "/dev/stdin"},
        {.error_terminal = true, .error_terminal_columns = GetParam().columns, .input = &slow});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 0);
    const std::vector<std::string> lines = lines_drawn(result->err);
    ASSERT_GE(lines.size(), 3U) << result->err;
    // Every line says at least "QEVR_scan: 1 file read, 0 not ok, 1 files/s".
    static const std::regex progress("QEVR_scan: \\d+ files? read, \\d+ not ok, \\d+ files/s");
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
        EXPECT_LE(line.size(), GetParam().room) << line;
        if (GetParam().room < 44) {
            EXPECT_EQ(line.size(), GetParam().room) << line;
            EXPECT_TRUE(line.starts_with("QEVR_scan: ")) << line;
        } else {
            EXPECT_TRUE(std::regex_match(text, progress)) << line;
        }
    }
    EXPECT_EQ(lines[lines.size() - 2], std::string(lines[lines.size() - 3].size(), ' '));
    EXPECT_EQ(lines.back(), "QEVR_scan: 2 files: 2 ok; ok files play 0:02:00.000\n");
}

INSTANTIATE_TEST_SUITE_P(widths, scan_width_e2e,
                         ::testing::Values(width_case{"narrow", 40, 39},
                                           width_case{"wide", 200, 199},
                                           width_case{"untold", 0, 79}),
                         testing::case_name{});

// A gate must not pass when it checked nothing: a run that gives no row at
// all, whatever left the files out, exits with 3 and says so. Run in the
// fixture folder.
struct nothing_read_case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int status;
};

class scan_nothing_read_e2e : public scan_archive_e2e,
                              public ::testing::WithParamInterface<nothing_read_case> {};

TEST_P(scan_nothing_read_e2e, exits_with_3_when_no_file_was_read) {
    write(qevrpcm_recording({}), "drop/a.QEVR");
    write(bytes{0x00, 0x05, 0x16, 0x07}, "drop/._a.QEVR");  // AppleDouble's magic
    fs::create_directories(path("empty"));
    write(qevrpcm_recording({}), "skipped/target");
    fs::create_directories(path("skipped/only"));
    fs::create_symlink(path("skipped/target"), path("skipped/only/link"));
    ASSERT_EQ(::mkfifo(path("skipped/only/fifo").c_str(), 0600), 0);
    write({}, "no.list");
    const auto result = run_in_dir(GetParam().args);
    expect_run(result, GetParam().out,
               GetParam().status == 3 ? "QEVR_scan: no files were read\n" : "", GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    gates, scan_nothing_read_e2e,
    ::testing::Values(
        nothing_read_case{"empty_folder", {"empty"}, heading, 3},
        nothing_read_case{"empty_folder_in_json", {"--json", "empty"}, "", 3},
        nothing_read_case{"only_links_and_fifos", {"skipped/only"}, heading, 3},
        nothing_read_case{"empty_list", {"--files0-from=no.list"}, heading, 3},
        // A pattern that names no file, as a typo for '*.qevr' does.
        nothing_read_case{"pattern_matching_nothing", {"--include=qevr", "drop"}, heading, 3},
        nothing_read_case{"include_and_exclude_cancelling",
                          {"--include=*.QEVR", "--exclude=*.QEVR", "drop"},
                          heading,
                          3},
        nothing_read_case{"empty_folders", {"empty", "skipped/only"}, heading, 3},
        // One row is enough, whatever its status.
        nothing_read_case{"a_missing_file_beside",
                          {"empty", "missing"},
                          heading + testing::bare_row("missing", "open_failed", {}, "ENOENT"),
                          1},
        // Patterns count case, as grep's do; the CI recipe's read every
        // recording and leave the companions out.
        nothing_read_case{"case_counts", {"--include=*.qevr", "drop"}, heading, 3},
        nothing_read_case{"the_ci_recipe",
                          {"--include=*.[qQ][eE][vV][rR]", "--include=*.[aA][dD][pP][cC][mM]",
                           "--exclude=._*", "drop", "empty"},
                          heading + ok_row("drop/a.QEVR"),
                          0},
        nothing_read_case{"companions_fail_the_gate",
                          {"--include=*.[qQ][eE][vV][rR]", "drop"},
                          heading + testing::bare_row("drop/._a.QEVR", "not_recognised", 4) +
                              ok_row("drop/a.QEVR"),
                          1}),
    testing::case_name{});

// Calls the completion that the file $1 registers for the command $2 as
// bash does when tab is pressed after the words $2...: the words split at
// COMP_WORDBREAKS, and the text to complete is what follows the last break
// character. Prints the completions, one a line.
constexpr std::string_view complete_words = R"(source "$1"
shift
compspec=$(complete -p "$1") || exit 1
function=${compspec#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
text=${COMP_WORDS[COMP_CWORD]}
[[ $text == = ]] && text=
"$function" "$1" "$text" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct completion_case {
    const char* what;
    std::vector<std::string> words;        // the command, then the words typed
    std::vector<std::string> completions;  // in sorted order
};

class scan_completion_e2e : public scan_archive_e2e,
                            public ::testing::WithParamInterface<completion_case> {};

TEST_P(scan_completion_e2e, completes_the_word_typed) {
    if (::access("/bin/bash", X_OK) != 0) {
        GTEST_SKIP() << "needs /bin/bash";
    }
    fs::create_directories(dir.path() / "here/lib");
    for (const char* name : {"list.txt", "samples.qevr", "--json.qevr"}) {
        write({}, std::string("here/") + name);
    }
    write_text(path("complete"), complete_words);
    const std::string& command = GetParam().words.front();
    std::string line = "cd '" + path("here") + "' && /bin/bash --norc --noprofile ../complete '" +
                       QEVR_SOURCE_DIR + "/completion/" + command + "'";
    for (const std::string& word : GetParam().words) {
        line += " '" + word + "'";
    }
    const std::optional<std::string> out = testing::host_output(line);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> completions;
    std::istringstream lines(*out);
    for (std::string completion; std::getline(lines, completion);) {
        if (!completion.empty()) {
            completions.push_back(completion);
        }
    }
    std::sort(completions.begin(), completions.end());
    EXPECT_EQ(completions, GetParam().completions);
}

const std::vector<std::string> files{"--json.qevr", "lib", "list.txt", "samples.qevr"};

INSTANTIATE_TEST_SUITE_P(
    words, scan_completion_e2e,
    ::testing::Values(
        completion_case{"an_option", {"QEVR_scan", "--j"}, {"--json"}},
        completion_case{"every_option",
                        {"QEVR_scan", "--"},
                        {"--csv", "--exclude=", "--expect-file=", "--expect=", "--files0-from=",
                         "--help", "--include=", "--io=", "--json", "--no-progress", "--progress",
                         "--summary", "--version"}},
        completion_case{"among_options", {"QEVR_scan", "--no"}, {"--no-progress"}},
        completion_case{"an_option_with_a_value", {"QEVR_scan", "--fi"}, {"--files0-from="}},
        completion_case{"a_path", {"QEVR_scan", "--csv", "sa"}, {"samples.qevr"}},
        completion_case{
            "paths_after_a_double_dash", {"QEVR_scan", "x", "--", "--j"}, {"--json.qevr"}},
        completion_case{
            "the_list_after_its_equals_sign", {"QEVR_scan", "--files0-from", "=", ""}, files},
        completion_case{
            "the_list_begun", {"QEVR_scan", "--files0-from", "=", "li"}, {"lib", "list.txt"}},
        completion_case{
            "the_list_as_the_next_word", {"QEVR_scan", "--files0-from", "li"}, {"lib", "list.txt"}},
        completion_case{"the_list_in_one_word",
                        {"QEVR_scan", "--files0-from=li"},
                        {"--files0-from=lib", "--files0-from=list.txt"}},
        completion_case{"the_rules_in_one_word",
                        {"QEVR_scan", "--expect-file=li"},
                        {"--expect-file=lib", "--expect-file=list.txt"}},
        completion_case{"the_rules_as_the_next_word",
                        {"QEVR_scan", "--expect-file", "li"},
                        {"lib", "list.txt"}},
        completion_case{"no_file_for_a_rule", {"QEVR_scan", "--expect", "=", "l"}, {}},
        completion_case{"no_file_for_a_pattern", {"QEVR_scan", "--include", "=", "s"}, {}},
        completion_case{"an_engine", {"QEVR_scan", "--io", "=", "t"}, {"threads"}},
        completion_case{"an_engine_in_one_word", {"QEVR_scan", "--io=u"}, {"--io=uring"}},
        completion_case{"qevr_info_path", {"QEVR_info", "sa"}, {"samples.qevr"}},
        completion_case{"qevr_info_one_path_only", {"QEVR_info", "samples.qevr", "li"}, {}}),
    testing::case_name{});

// The text of the script in QEVR_scan(1) that the comment `marker`
// introduces, the roff escapes it uses undone.
std::string man_page_script(std::string_view marker) {
    std::ifstream page(std::string(QEVR_SOURCE_DIR) + "/man/QEVR_scan.1.in");
    std::string line;
    while (std::getline(page, line) && line != marker) {
    }
    while (std::getline(page, line) && line != ".EX") {
    }
    std::string script;
    while (std::getline(page, line) && line != ".EE") {
        script += line + "\n";
    }
    for (const auto& [escape, text] : {std::pair<std::string_view, std::string_view>{"\\(aq", "'"},
                                       {"\\(dq", "\""},
                                       {"\\-", "-"},
                                       {"\\e", "\\"}}) {
        for (std::size_t at = script.find(escape); at != std::string::npos;
             at = script.find(escape, at + text.size())) {
            script.replace(at, escape.size(), text);
        }
    }
    return script;
}

TEST_F(scan_archive_e2e, reads_the_rows_back_with_the_script_of_the_manual) {
    const std::string script =
        man_page_script(".\\\" The test suite runs this script as it stands here.");
    ASSERT_NE(script.find("csv.QUOTE_NONE"), std::string::npos) << script;
    // Names that need every escape, a quote that would open a field, and
    // bytes that are not UTF-8, in the walk's order; a file that is ok is
    // left out.
    const std::vector<std::string> names{"\"quoted", "back\\slash\x1b", "latin\xe9",
                                         "line\nfeed\ttab\r"};
    std::string expected;
    for (const std::string& name : names) {
        expected += write(qevrpcm_file({.channels = 3, .comment = "\"x"}), "walk/" + name) + '\0';
    }
    write(qevrpcm_recording({}), "walk/ok");
    write_text(path("not_ok.py"), script);
    const auto rows = run_scan({path("walk")});
    ASSERT_TRUE(rows.has_value());
    write_text(path("table.tsv"), rows->out);
    EXPECT_EQ(python(path("not_ok.py"), {path("table.tsv")}), expected);
}

// The first ```sh block of a document that holds `needle`.
std::string doc_recipe(const std::string& document, std::string_view needle) {
    std::ifstream doc(std::string(QEVR_SOURCE_DIR) + "/" + document);
    std::string line;
    while (std::getline(doc, line)) {
        if (line != "```sh") {
            continue;
        }
        std::string block;
        while (std::getline(doc, line) && line != "```") {
            block += line + "\n";
        }
        if (block.find(needle) != std::string::npos) {
            return block;
        }
    }
    return "false # no recipe holds " + std::string(needle) + "\n";
}

// Runs a recipe of the documents in the fixture folder through the shell,
// with the built QEVR_scan first on the PATH; its standard output.
std::string run_recipe(const testing::temp_dir& dir, const std::string& recipe) {
    const std::string bin = fs::path(QEVR_SCAN_PATH).parent_path().string();
    return testing::host_output("cd '" + dir.path().string() + "' && PATH='" + bin +
                                "':\"$PATH\" && " + recipe)
        .value_or("(the recipe failed)");
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recordings of every case of extension, without the companions macOS
// leaves beside them and without the other files.
TEST_F(scan_archive_e2e, the_find_recipe_reads_what_the_ci_gate_reads) {
    if (testing::under_emulator()) {
        GTEST_SKIP() << "the shell cannot start the target's QEVR_scan";
    }
    for (const char* name : {"recordings/a.qevr", "recordings/TAPE1.QEVR", "recordings/sub/b.Qevr",
                             "recordings/sub/deeper/c.qevr"}) {
        write(qevrpcm_recording({}), name);
    }
    write(adpcm_file('2', 200, 50), "recordings/Voice.ADPCM");
    write(to_bytes("Mac OS X        \0\0"), "recordings/._TAPE1.QEVR");
    write(to_bytes("Mac OS X        \0\0"), "recordings/sub/._b.Qevr");
    write(to_bytes("Tapes to digitise.\n"), "recordings/README.txt");
    write(to_bytes("RIFF"), "recordings/sub/notes.wav");
    const std::string gate = doc_recipe("README.md", "--summary --exclude='._*'");
    const std::string find = doc_recipe("doc/scripting.md", "-print0 |");
    ASSERT_NE(find.find("find recordings"), std::string::npos) << find;
    run_recipe(dir, gate);
    run_recipe(dir, find);
    const std::vector<std::string> gated = sorted_lines(file_text(path("report.tsv")));
    EXPECT_EQ(sorted_lines(file_text(path("recordings.tsv"))), gated);
    EXPECT_EQ(gated,
              sorted_lines(heading + ok_row("recordings/TAPE1.QEVR") +
                           "recordings/Voice.ADPCM\tok\tADPCM2\t200\t1\t50\t60\t0\t1000\t\t\t\n" +
                           ok_row("recordings/a.qevr") + ok_row("recordings/sub/b.Qevr") +
                           ok_row("recordings/sub/deeper/c.qevr")));
}

// jq writes a text as it is, line feeds and all, as the recipe warns; the
// tab-separated rows keep a path on its line.
TEST_F(scan_archive_e2e, the_path_recipes_give_a_line_feed_as_told) {
    if (testing::under_emulator()) {
        GTEST_SKIP() << "the shell cannot start the target's QEVR_scan";
    }
    write(qevrpcm_recording({}), "recordings/line\nfeed");
    write(qevrpcm_recording({}), "recordings/back\\slash");
    write(qevrpcm_recording({}), "recordings/plain");
    EXPECT_EQ(run_recipe(dir, doc_recipe("doc/scripting.md", "implode")),
              "recordings/back\\slash\nrecordings/line\nfeed\nrecordings/plain\n");
    EXPECT_EQ(run_recipe(dir, doc_recipe("doc/scripting.md", "cut -f1")),
              "recordings/back\\\\slash\nrecordings/line\\nfeed\nrecordings/plain\n");
}

}  // namespace
}  // namespace qevr
