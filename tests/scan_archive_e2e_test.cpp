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
        length_case{"exact", recording, "\tok\tQEVRPCM4-FDC\t5\t2\t300\t320\t2\t60000\t\thi", 0},
        length_case{"longer", resized(recording, 1000),
                    "\tok\tQEVRPCM4-FDC\t5\t2\t300\t1000\t2\t60000\t\thi", 0},
        length_case{"one_byte_short", resized(recording, 319),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t319\t2\t60000\ttruncated\thi", 1},
        length_case{"most_of_the_data_missing", resized(recording, 21),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t21\t2\t60000\ttruncated\thi", 1},
        length_case{"no_data", resized(recording, 20),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t20\t2\t60000\ttruncated\thi", 1},
        length_case{"comment_cut_short", resized(recording, 19),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t19\t2\t60000\ttruncated\th", 1},
        // A broken rule wins over the length, which the problems still name.
        length_case{"implausible_and_truncated", qevrpcm_file({.frequency = 0}),
                    "\timplausible\tQEVRPCM4-FDC\t0\t2\t300\t18\t0\t\tzero_frequency,truncated\t",
                    1},
        length_case{"implausible_with_its_data", qevrpcm_recording({.frequency = 0}),
                    "\timplausible\tQEVRPCM4-FDC\t0\t2\t300\t318\t0\t\tzero_frequency\t", 1},
        // Its data length is what its size leaves after the header.
        length_case{"adpcm", adpcm_file('2', 200, 50), "\tok\tADPCM2\t200\t1\t50\t60\t0\t1000\t\t",
                    0},
        length_case{"adpcm_header_cut_short", to_bytes("ADPCM2"),
                    "\timplausible\tADPCM2\t0\t1\t0\t6\t0\t\tzero_data_length,zero_frequency\t",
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
            "\"problems\":[],\"comment\":null}\n"
            "{\"path\":\"" +
            walk + "/b\",\"status\":\"truncated\"," + fields +
            "2,\"data_length\":300,\"file_size\":100,\"comment_length\":0,\"duration_ms\":60000,"
            "\"problems\":[\"truncated\"],\"comment\":null}\n"
            "{\"path\":\"" +
            walk + "/c\",\"status\":\"implausible\"," + fields +
            "0,\"data_length\":300,\"file_size\":18,\"comment_length\":0,\"duration_ms\":null,"
            "\"problems\":[\"bad_channels\",\"truncated\"],\"comment\":null}\n"
            "{\"path\":\"" +
            walk +
            "/d\",\"status\":\"not_recognised\",\"format\":null,"
            "\"frequency\":null,\"channels\":null,\"data_length\":null,\"file_size\":null,"
            "\"comment_length\":null,\"duration_ms\":null,\"problems\":null,\"comment\":null}\n",
        "", 1);
}

// Comments that a spreadsheet would misread, and what the comment field
// holds in CSV.
struct csv_case {
    std::string_view comment;
    std::string_view field;
};

constexpr std::array<csv_case, 16> csv_cases{{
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
    {"\xff\xfe,", "\"\xff\xfe,\""},
}};

std::string case_name(std::size_t index) {
    return std::string(index < 10 ? "0" : "") + std::to_string(index);
}

const std::string csv_heading =
    "path,status,format,frequency,channels,data_length,file_size,comment_length,duration_ms,"
    "problems,comment\r\n";

TEST_F(scan_archive_e2e, writes_csv_that_quotes_what_a_spreadsheet_would_misread) {
    // A comma sorts before the digits of the other names.
    write(qevrpcm_recording({}), "walk/, =x");
    std::string rows =
        csv_heading + "\"" + path("walk/, =x") + "\",ok,QEVRPCM4-FDC,5,2,300,318,0,60000,,\r\n";
    for (std::size_t i = 0; i < csv_cases.size(); ++i) {
        const csv_case& c = csv_cases[i];
        write(qevrpcm_recording({.comment = c.comment}), "walk/" + case_name(i));
        rows += path("walk/" + case_name(i)) + ",ok,QEVRPCM4-FDC,5,2,300," +
                std::to_string(318 + c.comment.size()) + "," + std::to_string(c.comment.size()) +
                ",60000,," + std::string(c.field) + "\r\n";
    }
    // Several problems are one field; a row without a header is all empty.
    write(qevrpcm_file({.channels = 3}), "walk/implausible");
    write(to_bytes("RIFF"), "walk/riff");
    rows += path("walk/implausible") +
            ",implausible,QEVRPCM4-FDC,5,3,300,18,0,,\"bad_channels,truncated\",\r\n" +
            path("walk/riff") + ",not_recognised,,,,,,,,,\r\n";
    expect_run(run_scan({"--csv", path("walk")}), rows, "", 1);
    // A path given as it is can start a formula too.
    write(qevrpcm_recording({}), "-x");
    expect_run(run_in_dir({"--csv", "--", "-x"}),
               csv_heading + "\"'-x\",ok,QEVRPCM4-FDC,5,2,300,318,0,60000,,\r\n", "", 0);
}

// Reads both tables with Python's csv module, each as its readers should:
// the CSV in the default dialect, the TSV with no quoting at all.
constexpr std::string_view compare_tables = R"(import csv, sys

def rows(name, **dialect):
    with open(name, newline='', encoding='utf-8', errors='surrogateescape') as table:
        return list(csv.reader(table, **dialect))

tsv = rows(sys.argv[1], delimiter='\t', quoting=csv.QUOTE_NONE)
spreadsheet = rows(sys.argv[2])
formula = ('=', '+', '-', '@')
expected = [["'" + field if field[:1] in formula else field for field in row] for row in tsv]
for want, got in zip(expected, spreadsheet):
    if want != got:
        print('differ:', want, got)
print(len(spreadsheet), 'rows;', len(tsv), 'rows of', {len(row) for row in tsv}, 'fields in the TSV')
)";

TEST_F(scan_archive_e2e, writes_csv_that_reads_back_as_the_tab_separated_rows) {
    for (std::size_t i = 0; i < csv_cases.size(); ++i) {
        write(qevrpcm_recording({.comment = csv_cases[i].comment}), "walk/" + case_name(i));
    }
    write(qevrpcm_file({.frequency = 0, .comment = "\"=cut\tshort"}), "walk/\"quoted\",name");
    write(to_bytes("RIFF"), "walk/ -lead\xc3");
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
              "19 rows; 19 rows of {11} fields in the TSV\n");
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
    {"walk/README.txt", "walk/README.txt\tnot_recognised" + no_fields + "\n"},
    {"walk/a.qevr", ok_row("walk/a.qevr")},
    {"walk/b.adpcm", "walk/b.adpcm\tok\tADPCM2\t200\t1\t50\t60\t0\t1000\t\t\n"},
    {"walk/cut.qevr",
     "walk/cut.qevr\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t18\t0\t60000\ttruncated\t\n"},
    {"walk/sub/c.qevr", ok_row("walk/sub/c.qevr")},
    {"walk/sub/notes.wav", "walk/sub/notes.wav\tnot_recognised" + no_fields + "\n"},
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
    expect_run(run_in_dir(args), rows, "", GetParam().status);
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
        filter_case{"exclude_wins", {"--include=*", "--exclude=*"}, {}, 0},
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
    EXPECT_EQ(result->out, heading + ok_row(good) + cut +
                               "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t18\t0\t60000\ttruncated\t\n" +
                               riff + "\tnot_recognised" + no_fields + "\n" +
                               "/dev/stdin\tok\tQEVRPCM4-FDC\t5\t2\t300\t\t2\t60000\t\thi\n" +
                               adpcm + "\tok\tADPCM2\t3\t1\t1\t11\t0\t1333\t\t\n");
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
    const std::string fields = "\tok\tQEVRPCM4-FDC\t5\t2\t9000\t9018\t0\t1800000\t\t\n";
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
            "turned_off_last", {"--progress", "--no-progress"}, true, output_target::pipe, false}),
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
                        {"--csv", "--exclude=", "--files0-from=", "--help", "--include=", "--io=",
                         "--json", "--no-progress", "--progress", "--version"}},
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

}  // namespace
}  // namespace qevr
