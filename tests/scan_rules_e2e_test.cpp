// Runs the built QEVR_scan with an archive's house rules (--expect,
// --expect-file): the rows that break them, the exit status that tells a
// broken rule from a damaged file, the counts after the summary, and the
// rules refused. Compares its whole standard output, its standard error
// and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/scan_rows.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

using testing::PrintTo;

using testing::adpcm_file;
using testing::expect_run;
using testing::heading;
using testing::qevrpcm_file;
using testing::qevrpcm_recording;
using testing::run_scan;
using testing::to_bytes;

const std::string try_help = "Try 'QEVR_scan --help' for more information.\n";

// An archive of two sound recordings: an ADPCM file at 8000 Hz, mono, of
// two seconds and no comment, and a QEVRPCM one at 5 Hz, stereo, of a
// minute with a comment.
class scan_rules_e2e : public testing::scan_fixture {
protected:
    void SetUp() override {
        write(adpcm_file('2', 8000, 4000), "archive/mono.adpcm");
        write(qevrpcm_recording({.comment = "side A"}), "archive/stereo.qevr");
    }

    // The rows of the two, with what each lists in problems.
    [[nodiscard]] std::string rows(const std::string& mono_problems,
                                   const std::string& stereo_problems) const {
        return heading + path("archive/mono.adpcm") +
               "\tok\tADPCM2\t8000\t1\t4000\t4010\t0\t2000\t" + mono_problems + "\t\t\n" +
               path("archive/stereo.qevr") + "\tok\tQEVRPCM4-FDC\t5\t2\t300\t324\t6\t60000\t" +
               stereo_problems + "\tside A\t\n";
    }

    std::string archive() { return path("archive"); }
};

struct rule_case {
    const char* what;
    std::vector<std::string> rules;
    std::string mono_problems;
    std::string stereo_problems;
    int status;
};

class scan_rule_rows_e2e : public scan_rules_e2e,
                           public ::testing::WithParamInterface<rule_case> {};

TEST_P(scan_rule_rows_e2e, lists_the_rules_each_row_breaks_and_exits_with_4) {
    std::vector<std::string> args;
    for (const std::string& rule : GetParam().rules) {
        args.push_back("--expect=" + rule);
    }
    args.push_back(archive());
    expect_run(run_scan(args), rows(GetParam().mono_problems, GetParam().stereo_problems), "",
               GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    rules, scan_rule_rows_e2e,
    ::testing::Values(
        rule_case{"none", {}, "", "", 0},
        rule_case{"met_by_all", {"channels=1,2", "frequency=5..8000"}, "", "", 0},
        rule_case{"channels", {"channels=1"}, "", "expected_channels", 4},
        rule_case{"frequency_list", {"frequency=8000,44100"}, "", "expected_frequency", 4},
        rule_case{"frequency_range", {"frequency=8000..48000"}, "", "expected_frequency", 4},
        rule_case{"format_glob", {"format=ADPCM*"}, "", "expected_format", 4},
        rule_case{"format_list", {"format=QEVRPCM4-FDC,ADPCM3"}, "expected_format", "", 4},
        rule_case{"duration", {"duration=1min..3h"}, "expected_duration", "", 4},
        rule_case{"duration_in_ms", {"duration=..2000ms"}, "", "expected_duration", 4},
        rule_case{"data_length", {"data_length=1000.."}, "", "expected_data_length", 4},
        rule_case{"file_size", {"file_size=..1000"}, "expected_file_size", "", 4},
        rule_case{"comment_present", {"comment=present"}, "expected_comment", "", 4},
        rule_case{"comment_absent", {"comment=absent"}, "", "expected_comment", 4},
        rule_case{"comment_length", {"comment_length=0"}, "", "expected_comment_length", 4},
        // In the order of the fields, whatever the order of the rules.
        rule_case{"several",
                  {"comment=present", "channels=1", "format=ADPCM2", "duration=1h.."},
                  "expected_duration,expected_comment",
                  "expected_format,expected_channels,expected_duration",
                  4},
        // Two rules on one field name it once.
        rule_case{"one_field_twice",
                  {"channels=1", "channels=2"},
                  "expected_channels",
                  "expected_channels",
                  4}),
    testing::case_name{});

TEST_F(scan_rules_e2e, keeps_the_status_of_a_damaged_file_and_exits_with_1) {
    write(qevrpcm_file({.comment = "cut"}), "archive/cut.qevr");
    write(to_bytes("RIFF"), "archive/notes.wav");
    const std::string missing = path("missing.qevr");
    expect_run(run_scan({"--expect=channels=1", "--expect=comment=absent", archive(), missing}),
               heading + path("archive/cut.qevr") +
                   "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t21\t3\t60000\t"
                   "truncated,expected_channels,expected_comment\tcut\t\n" +
                   path("archive/mono.adpcm") +
                   "\tok\tADPCM2\t8000\t1\t4000\t4010\t0\t2000\t\t\t\n" +
                   testing::bare_row(path("archive/notes.wav"), "not_recognised", 4) +
                   path("archive/stereo.qevr") +
                   "\tok\tQEVRPCM4-FDC\t5\t2\t300\t324\t6\t60000\t"
                   "expected_channels,expected_comment\tside A\t\n" +
                   testing::bare_row(missing, "open_failed", {}, "ENOENT"),
               "", 1);
    // An implausible header has no playing time to meet a rule on it.
    const std::string three = write(qevrpcm_recording({.channels = 3}), "three.qevr");
    expect_run(run_scan({"--expect=duration=0ms..", "--expect=channels=1,2", three}),
               heading + three +
                   "\timplausible\tQEVRPCM4-FDC\t5\t3\t300\t318\t0\t\t"
                   "bad_channels,expected_channels,expected_duration\t\t\n",
               "", 1);
}

TEST_F(scan_rules_e2e, exits_with_3_when_nothing_was_read_whatever_the_rules) {
    fs::create_directories(path("empty"));
    expect_run(run_scan({"--expect=channels=1", path("empty")}), heading,
               "QEVR_scan: no files were read\n", 3);
}

TEST_F(scan_rules_e2e, gives_the_rules_broken_in_json_and_csv) {
    const std::vector<std::string> rules{"--expect=channels=1", "--expect=comment=absent"};
    std::vector<std::string> json = rules;
    json.insert(json.end(), {"--json", path("archive/stereo.qevr")});
    expect_run(run_scan(json),
               "{\"path\":\"" + path("archive/stereo.qevr") +
                   "\",\"status\":\"ok\",\"format\":\"QEVRPCM4-FDC\",\"frequency\":5,"
                   "\"channels\":2,\"data_length\":300,\"file_size\":324,\"comment_length\":6,"
                   "\"duration_ms\":60000,\"problems\":[\"expected_channels\","
                   "\"expected_comment\"],\"comment\":\"side A\",\"error\":null}\n",
               "", 4);
    std::vector<std::string> csv = rules;
    csv.insert(csv.end(), {"--csv", path("archive/mono.adpcm"), path("archive/stereo.qevr")});
    expect_run(run_scan(csv),
               "path,status,format,frequency,channels,data_length,file_size,comment_length,"
               "duration_ms,problems,comment,error\r\n" +
                   path("archive/mono.adpcm") + ",ok,ADPCM2,8000,1,4000,4010,0,2000,,,\r\n" +
                   path("archive/stereo.qevr") +
                   ",ok,QEVRPCM4-FDC,5,2,300,324,6,60000,"
                   "\"expected_channels,expected_comment\",side A,\r\n",
               "", 4);
}

TEST_F(scan_rules_e2e, counts_the_rows_that_break_each_rule_after_the_summary) {
    write(qevrpcm_file({}), "archive/cut.qevr");
    expect_run(run_scan({"--summary", "--expect=channels=1", "--expect= comment=present ",
                         "--expect=frequency=5,8000", "--expect=channels=1", archive()}),
               heading + path("archive/cut.qevr") +
                   "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t18\t0\t60000\t"
                   "truncated,expected_channels,expected_comment\t\t\n" +
                   rows("expected_comment", "expected_channels").substr(heading.size()),
               "QEVR_scan: 3 files: 2 ok, 1 truncated; ok files play 0:01:02.000\n"
               "QEVR_scan: 2 files break channels=1\n"
               "QEVR_scan: 2 files break comment=present\n"
               "QEVR_scan: 0 files break frequency=5,8000\n"
               "QEVR_scan: 2 files break channels=1\n",
               1);
    expect_run(run_scan({"--summary", "--expect=comment=absent", path("archive/stereo.qevr")}),
               heading + path("archive/stereo.qevr") +
                   "\tok\tQEVRPCM4-FDC\t5\t2\t300\t324\t6\t60000\texpected_comment\tside A\t\n",
               "QEVR_scan: 1 file: 1 ok; ok files play 0:01:00.000\n"
               "QEVR_scan: 1 file breaks comment=absent\n",
               4);
}

// Wherever the summary goes, the counts follow it.
TEST_F(scan_rules_e2e, counts_the_rules_after_the_summary_of_the_progress) {
    const auto result = run_scan({"--progress", "--expect=channels=1", archive()});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, rows("", "expected_channels"));
    EXPECT_TRUE(
        result->err.ends_with("QEVR_scan: 2 files: 2 ok; ok files play 0:01:02.000\n"
                              "QEVR_scan: 1 file breaks channels=1\n"))
        << result->err;
    EXPECT_EQ(result->status, 4);
}

TEST_F(scan_rules_e2e, takes_rules_from_a_file_in_the_order_given) {
    const std::string rules = write(to_bytes("# The archive's rules\n"
                                             "\n"
                                             "channels = 1,2   # mono or stereo\r\n"
                                             "  format=ADPCM*\n"
                                             "comment=present"),
                                    "rules.txt");
    expect_run(run_scan({"--summary", "--expect=duration=..1min", "--expect-file=" + rules,
                         "--expect=frequency=8000", archive()}),
               rows("expected_comment", "expected_format,expected_frequency"),
               "QEVR_scan: 2 files: 2 ok; ok files play 0:01:02.000\n"
               "QEVR_scan: 0 files break duration=..1min\n"
               "QEVR_scan: 0 files break channels = 1,2\n"
               "QEVR_scan: 1 file breaks format=ADPCM*\n"
               "QEVR_scan: 1 file breaks comment=present\n"
               "QEVR_scan: 1 file breaks frequency=8000\n",
               4);
}

struct refused_case {
    const char* what;
    std::vector<std::string> args;  // before the archive
    std::string err;                // after "QEVR_scan: ", to its end
};

class scan_rule_refused_e2e : public scan_rules_e2e,
                              public ::testing::WithParamInterface<refused_case> {};

// Nothing is read, not even the heading written.
TEST_P(scan_rule_refused_e2e, quotes_the_rule_and_says_why) {
    write(to_bytes("frequency=8000\n# mono\nchannels=3\n"), "three.txt");
    write(to_bytes("channels=1\nfreq=8000"), "typo.txt");
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg.starts_with("--expect-file=") && !arg.starts_with("--expect-file=/")) {
            arg = "--expect-file=" + path(arg.substr(14));
        }
    }
    args.push_back(archive());
    std::string err = "QEVR_scan: " + GetParam().err;
    const std::size_t file = err.find("FILE:");
    if (file != std::string::npos) {
        err.replace(file, 5, dir.path().string() + "/");
    }
    expect_run(run_scan(args), "", err, 2);
}

INSTANTIATE_TEST_SUITE_P(
    rules, scan_rule_refused_e2e,
    ::testing::Values(
        refused_case{"no_field",
                     {"--expect=44100"},
                     "invalid rule '44100' for '--expect': a rule is FIELD=VALUES\n" + try_help},
        refused_case{"unknown_field",
                     {"--expect=channels=1", "--expect=rate=44100"},
                     "invalid rule 'rate=44100' for '--expect': no such field (format, "
                     "frequency, channels, data_length, file_size, comment_length, duration or "
                     "comment)\n" +
                         try_help},
        refused_case{"never_holds",
                     {"--expect=channels=3"},
                     "invalid rule 'channels=3' for '--expect': no file with a plausible header "
                     "can meet it\n" +
                         try_help},
        refused_case{"zero_frequency",
                     {"--expect=frequency=0"},
                     "invalid rule 'frequency=0' for '--expect': no file with a plausible header "
                     "can meet it\n" +
                         try_help},
        refused_case{
            "empty_range",
            {"--expect=duration=3h..1s"},
            "invalid rule 'duration=3h..1s' for '--expect': a range is empty\n" + try_help},
        refused_case{"duration_without_unit",
                     {"--expect=duration=60"},
                     "invalid rule 'duration=60' for '--expect': a duration needs its unit: ms, "
                     "s, min or h\n" +
                         try_help},
        // Quoted as given, escaped as in a row.
        refused_case{
            "escaped",
            {"--expect=channels=\x1b[2J"},
            "invalid rule 'channels=\\033[2J' for '--expect': not a whole number\n" + try_help},
        refused_case{"in_a_file",
                     {"--expect-file=three.txt"},
                     "FILE:three.txt:3: invalid rule 'channels=3': no file with a plausible "
                     "header can meet it\n" +
                         try_help},
        refused_case{"name_in_a_file",
                     {"--expect-file=typo.txt"},
                     "FILE:typo.txt:2: invalid rule 'freq=8000': no such field (format, "
                     "frequency, channels, data_length, file_size, comment_length, duration or "
                     "comment)\n" +
                         try_help},
        refused_case{"missing_file",
                     {"--expect-file=none.txt"},
                     "cannot read the rules: FILE:none.txt: No such file or directory\n"},
        refused_case{
            "directory", {"--expect-file=."}, "cannot read the rules: FILE:.: Is a directory\n"}),
    testing::case_name{});

// The example of the scripting guide, on the samples shipped beside it.
TEST_F(scan_rules_e2e, writes_the_rows_of_the_guides_example) {
    std::ifstream guide(std::string(QEVR_SOURCE_DIR) + "/doc/scripting.md");
    const std::string prompt = "$ QEVR_scan --expect=channels=1 ";
    std::string line;
    while (std::getline(guide, line) && !line.starts_with(prompt)) {
    }
    ASSERT_TRUE(line.starts_with(prompt));
    std::vector<std::string> args;
    std::istringstream words(line.substr(std::string_view("$ QEVR_scan ").size()));
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    std::string shown;
    while (std::getline(guide, line) && line != "```") {
        shown += line + "\n";
    }
    const fs::path previous = fs::current_path();
    fs::current_path(QEVR_SOURCE_DIR);
    const auto result = run_scan(args);
    fs::current_path(previous);
    expect_run(result, shown, "", 1);
}

}  // namespace
}  // namespace qevr
