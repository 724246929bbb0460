// Runs the built QEVR_scan and compares its whole standard output, its
// standard error and its exit status; checks its JSON with jq and its rows
// against what QEVR_info prints for the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qevr/version.hpp"
#include "support/case_name.hpp"
#include "support/ext2_mount.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/scan_rows.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"
#include "support/tsv_fields.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

using testing::PrintTo;

using testing::adpcm_file;
using testing::bytes;
using testing::output_target;
using testing::qevrpcm_file;
using testing::qevrpcm_recording;
using testing::run_options;
using testing::run_result;
using testing::temp_dir;
using testing::to_bytes;

using testing::expect_run;
using testing::heading;
using testing::no_fields;
using testing::ok_row;
using testing::run_scan;
using testing::uring_usable;

const std::string usage_line =
    "Usage: QEVR_scan [OPTION]... [--] PATH...\n"
    "  or:  QEVR_scan [OPTION]... --files0-from=FILE\n";

class scan_e2e : public testing::scan_fixture {};

// What QEVR_scan says when standard output cannot be written, as
// coreutils say it: the system's text for the error.
std::string write_error(output_target target) {
    return std::string("QEVR_scan: write error: ") +
           (target == output_target::dev_full ? "No space left on device" : "Bad file descriptor") +
           "\n";
}

struct status_case {
    const char* what;
    bytes content;
    std::string fields;  // everything after the path
    int status;
};

class scan_status_e2e : public scan_e2e, public ::testing::WithParamInterface<status_case> {};

TEST_P(scan_status_e2e, writes_the_row_and_the_status) {
    const std::string file = write(GetParam().content);
    expect_run(run_scan({file}), heading + file + GetParam().fields + "\n", "", GetParam().status);
}

bytes cut(bytes content, std::size_t size) {
    content.resize(size);
    return content;
}

INSTANTIATE_TEST_SUITE_P(
    files, scan_status_e2e,
    ::testing::Values(
        status_case{"qevrpcm_ok", qevrpcm_recording({.comment = "hi"}),
                    "\tok\tQEVRPCM4-FDC\t5\t2\t300\t320\t2\t60000\t\thi\t", 0},
        // 200 bytes of version 3: 66 groups of 8 samples, 528 samples at 8 Hz.
        status_case{"adpcm_ok", adpcm_file('3', 8, 200),
                    "\tok\tADPCM3\t8\t1\t200\t210\t0\t66000\t\t\t", 0},
        status_case{"zero_data_length", qevrpcm_recording({.data_length = 0}),
                    "\timplausible\tQEVRPCM4-FDC\t5\t2\t0\t18\t0\t\tzero_data_length\t\t", 1},
        status_case{"zero_frequency", qevrpcm_recording({.frequency = 0, .comment = "c"}),
                    "\timplausible\tQEVRPCM4-FDC\t0\t2\t300\t319\t1\t\tzero_frequency\tc\t", 1},
        status_case{"bad_channels", qevrpcm_recording({.channels = 3}),
                    "\timplausible\tQEVRPCM4-FDC\t5\t3\t300\t318\t0\t\tbad_channels\t\t", 1},
        status_case{"bad_version", qevrpcm_recording({.version = '6'}),
                    "\timplausible\tQEVRPCM6\t5\t2\t300\t318\t0\t\tbad_version\t\t", 1},
        status_case{"adpcm_bad_version", adpcm_file('4', 8000, 10),
                    "\timplausible\tADPCM4\t8000\t1\t10\t20\t0\t\tbad_version\t\t", 1},
        status_case{
            "every_problem_in_order",
            qevrpcm_recording({.version = '1', .frequency = 0, .channels = 0, .data_length = 0}),
            "\timplausible\tQEVRPCM1\t0\t0\t0\t18\t0\t\t"
            "zero_data_length,zero_frequency,bad_channels,bad_version\t\t",
            1},
        status_case{"adpcm_header_only", adpcm_file('2', 8000, 0),
                    "\timplausible\tADPCM2\t8000\t1\t0\t10\t0\t\tzero_data_length\t\t", 1},
        status_case{"comment_up_to_its_zero_byte",
                    qevrpcm_recording({.comment = std::string_view("hi\0there", 8)}),
                    "\tok\tQEVRPCM4-FDC\t5\t2\t300\t326\t8\t60000\t\thi\t", 0},
        // Cut short, a file is truncated; cut inside its header, the bytes
        // missing count as zero and break rules too.
        status_case{"comment_cut_short", cut(qevrpcm_recording({.comment = "hi there"}), 20),
                    "\ttruncated\tQEVRPCM4-FDC\t5\t2\t300\t20\t8\t60000\ttruncated\thi\t", 1},
        status_case{"header_cut_short", cut(qevrpcm_recording({}), 12),
                    "\timplausible\tQEVRPCM4-FDC\t5\t0\t0\t12\t0\t\t"
                    "zero_data_length,bad_channels,truncated\t\t",
                    1},
        status_case{"not_recognised", to_bytes("RIFF\x24\0\0\0WAVEfmt "),
                    "\tnot_recognised" + testing::no_header(5), 1},
        // An empty file is the commonest trace of a copy interrupted.
        status_case{"empty_file", {}, "\tnot_recognised" + testing::no_header(0), 1}),
    testing::case_name{});

// The example in the README, from the samples shipped beside it.
TEST_F(scan_e2e, writes_the_readme_sample) {
    const fs::path previous = fs::current_path();
    fs::current_path(QEVR_SOURCE_DIR);
    const auto result = run_scan({"samples"});
    const std::uintmax_t script_size = fs::file_size("samples/make-samples.sh");
    fs::current_path(previous);
    expect_run(result,
               heading +
                   // The QEVRPCM samples hold no audio data.
                   "samples/greeting.qevr\ttruncated\tQEVRPCM4-FDC\t8000\t2\t960000\t54\t36\t"
                   "120000\ttruncated\tRecorded for the QEVR_info examples.\t\n"
                   "samples/implausible.qevr\timplausible\tQEVRPCM5-EDC\t22050\t3\t65536\t29\t11\t"
                   "\tbad_channels,truncated\tthree-voice\t\n"
                   "samples/make-samples.sh\tnot_recognised" +
                   testing::no_header(script_size) +
                   "\n"
                   "samples/voice.adpcm\tok\tADPCM2\t200\t1\t3300\t3310\t0\t66000\t\t\t\n",
               "", 1);
}

TEST_F(scan_e2e, gives_a_missing_file_an_open_failed_row) {
    const std::string missing = path("missing");
    expect_run(run_scan({missing}),
               heading + testing::bare_row(missing, "open_failed", {}, "ENOENT"), "", 1);
}

// Why a path given could not be read, by the error's symbolic name.
struct error_case {
    const char* what;
    // Makes what is given in `dir`; returns its path.
    std::string (*make)(const fs::path& dir);
    std::string status;
    std::string error;
};

class scan_error_e2e : public scan_e2e, public ::testing::WithParamInterface<error_case> {};

TEST_P(scan_error_e2e, names_the_error_of_a_path_that_failed) {
    const std::string given = GetParam().make(dir.path());
    expect_run(run_scan({given}),
               heading + testing::bare_row(given, GetParam().status, {}, GetParam().error), "", 1);
    // The same in JSON, as a string.
    const auto json = run_scan({"--json", given});
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(json->out.ends_with(",\"comment\":null,\"error\":\"" + GetParam().error + "\"}\n"))
        << json->out;
}

INSTANTIATE_TEST_SUITE_P(
    paths, scan_error_e2e,
    ::testing::Values(
        error_case{"missing", [](const fs::path& dir) { return (dir / "missing").string(); },
                   "open_failed", "ENOENT"},
        error_case{"link_loop",
                   [](const fs::path& dir) {
                       fs::create_symlink("loop", dir / "loop");
                       return (dir / "loop").string();
                   },
                   "open_failed", "ELOOP"},
        error_case{"dangling_link",
                   [](const fs::path& dir) {
                       fs::create_symlink("nowhere", dir / "dangling");
                       return (dir / "dangling").string();
                   },
                   "open_failed", "ENOENT"},
        error_case{"through_a_file",
                   [](const fs::path& dir) {
                       std::ofstream(dir / "file") << "x";
                       return (dir / "file/inside").string();
                   },
                   "open_failed", "ENOTDIR"},
        error_case{"name_too_long",
                   [](const fs::path& dir) { return (dir / std::string(256, 'n')).string(); },
                   "open_failed", "ENAMETOOLONG"},
        error_case{"empty_name", [](const fs::path&) { return std::string(); }, "open_failed",
                   "ENOENT"}),
    testing::case_name{});

TEST_F(scan_e2e, gives_a_file_that_cannot_be_read_a_read_failed_row) {
    // Opens, but reading its first bytes fails (they are not mapped); the
    // failure must not be taken for a directory, nor for a foreign file.
    // The size is what fstat says, as /proc has it.
    expect_run(run_scan({"/proc/self/mem"}),
               heading + testing::bare_row("/proc/self/mem", "read_failed", 0, "EIO"), "", 1);
}

TEST_F(scan_e2e, exits_with_1_when_one_row_of_many_is_not_ok) {
    const std::string good = write(qevrpcm_recording({}), "good");
    const std::string bad = write(to_bytes("RIFF"), "bad");
    expect_run(run_scan({good, good}), heading + ok_row(good) + ok_row(good), "", 0);
    expect_run(run_scan({good, bad, good}),
               heading + ok_row(good) + testing::bare_row(bad, "not_recognised", 4) + ok_row(good),
               "", 1);
}

// Every byte that needs care, in a file name and in a comment.
constexpr std::string_view awkward =
    "t\tl\nc\rb\\e\x1b"
    "d\x7f"
    "c1\xc2\x85"
    "x\xff";
constexpr std::string_view awkward_escaped = "t\\tl\\nc\\rb\\\\e\\033d\\177c1\\302\\205x\xff";

TEST_F(scan_e2e, escapes_paths_and_comments_to_keep_a_row_on_one_line) {
    write(qevrpcm_recording({.comment = awkward}), "walk/" + std::string(awkward));
    const std::string root = path("walk");
    const std::string escaped_path = root + "/" + std::string(awkward_escaped);
    const std::string row = escaped_path + "\tok\tQEVRPCM4-FDC\t5\t2\t300\t" +
                            std::to_string(318 + awkward.size()) + "\t" +
                            std::to_string(awkward.size()) + "\t60000\t\t" +
                            std::string(awkward_escaped) + "\t\n";
    expect_run(run_scan({root}), heading + row, "", 0);
    // The same escaping on a terminal as in a pipe.
    expect_run(run_scan({root}, {.output = output_target::terminal}), heading + row, "", 0);
}

TEST_F(scan_e2e, escapes_the_version_byte_in_the_format_name) {
    const std::string file = write(qevrpcm_recording({.version = '\t'}));
    expect_run(run_scan({file}),
               heading + file + "\timplausible\tQEVRPCM\\t\t5\t2\t300\t318\t0\t\tbad_version\t\t\n",
               "", 1);
}

std::string json_bytes(std::string_view text) {
    std::string out = "[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += std::to_string(static_cast<unsigned char>(text[i]));
    }
    return out + "]";
}

// Runs jq with `filter` on `input`; nullopt when jq fails (invalid JSON).
std::optional<std::string> jq(const std::string& filter, const std::string& input_file) {
    const std::string command =
        std::string(QEVR_JQ_PATH) + " -j '" + filter + "' < '" + input_file + "'";
    return testing::host_output(command);
}

TEST_F(scan_e2e, writes_json_lines_that_a_json_parser_reads_back) {
    constexpr std::string_view controls = "q\"b\\t\tn\nc\x1b\x7f\xc2\x85\xc3\xa9";
    write(qevrpcm_recording({.comment = controls}), "walk/a");
    write(qevrpcm_recording({}), "walk/b");
    write(qevrpcm_recording({.frequency = 0, .channels = 3, .comment = awkward}),
          "walk/" + std::string(awkward));
    write(to_bytes("RIFF"), "walk/c");
    const std::string root = path("walk");
    const std::string missing = path("missing");
    // A row without a header has nothing but its path, its status, the size
    // of a file measured and the error of one that failed.
    const auto no_header = [](const std::string& size, const std::string& error) {
        return "\"format\":null,\"frequency\":null,\"channels\":null,\"data_length\":null,"
               "\"file_size\":" +
               size +
               ",\"comment_length\":null,\"duration_ms\":null,\"problems\":null,"
               "\"comment\":null,\"error\":" +
               error + "}\n";
    };
    const std::string expected =
        "{\"path\":\"" + root +
        "/a\",\"status\":\"ok\",\"format\":\"QEVRPCM4-FDC\","
        "\"frequency\":5,\"channels\":2,\"data_length\":300,\"file_size\":" +
        std::to_string(318 + controls.size()) +
        ",\"comment_length\":" + std::to_string(controls.size()) +
        ","
        "\"duration_ms\":60000,\"problems\":[],"
        "\"comment\":\"q\\\"b\\\\t\\tn\\nc\\u001b\\u007f\\u0085\xc3\xa9\",\"error\":null}\n"
        "{\"path\":\"" +
        root +
        "/b\",\"status\":\"ok\",\"format\":\"QEVRPCM4-FDC\","
        "\"frequency\":5,\"channels\":2,\"data_length\":300,\"file_size\":318,\"comment_length\":0,"
        "\"duration_ms\":60000,\"problems\":[],\"comment\":null,\"error\":null}\n"
        "{\"path\":\"" +
        root + "/c\",\"status\":\"not_recognised\"," + no_header("4", "null") +
        "{\"path\":" + json_bytes(root + "/" + std::string(awkward)) +
        ",\"status\":\"implausible\",\"format\":\"QEVRPCM4-FDC\",\"frequency\":0,\"channels\":3,"
        "\"data_length\":300,\"file_size\":" +
        std::to_string(318 + awkward.size()) +
        ",\"comment_length\":" + std::to_string(awkward.size()) +
        ",\"duration_ms\":null,"
        "\"problems\":[\"zero_frequency\",\"bad_channels\"],\"comment\":" +
        json_bytes(awkward) +
        ",\"error\":null}\n"
        "{\"path\":\"" +
        missing + "\",\"status\":\"open_failed\"," + no_header("null", "\"ENOENT\"");
    const auto result = run_scan({"--json", root, missing});
    expect_run(result, expected, "", 1);

    const std::string out_file = path("rows.json");
    std::ofstream(out_file, std::ios::binary) << result->out;
    EXPECT_EQ(jq("[.status, .problems] | tostring + \"\\n\"", out_file),
              "[\"ok\",[]]\n[\"ok\",[]]\n[\"not_recognised\",null]\n"
              "[\"implausible\",[\"zero_frequency\",\"bad_channels\"]]\n"
              "[\"open_failed\",null]\n");
    // The parser turns the escapes back into the comment's bytes.
    EXPECT_EQ(jq("select(.comment_length > 0 and .status == \"ok\") | .comment", out_file),
              std::string(controls));
    EXPECT_EQ(jq("select(.status == \"implausible\") | .comment | implode", out_file),
              std::string(awkward.substr(0, awkward.size() - 4)) + "\xc3\x82\xc2\x85x\xc3\xbf")
        << "the byte values, each read as a code point";
}

TEST_F(scan_e2e, walks_entries_in_byte_wise_order_each_directory_before_the_next_entry) {
    // Names that share their first eight bytes are told apart further on.
    for (const char* name : {"a.x", "\xc3\xa9", "Z", "a b", "a/z", "a/A", "B", "a/deep/1",
                             "abcdefgh\xc3\xa9", "abcdefghi", "abcdefgh", "abcdefgh b"}) {
        write(qevrpcm_recording({}), std::string("walk/") + name);
    }
    fs::create_directories(path("walk/empty"));
    std::string rows;
    for (const char* name : {"B", "Z", "a/A", "a/deep/1", "a/z", "a b", "a.x", "abcdefgh",
                             "abcdefgh b", "abcdefghi", "abcdefgh\xc3\xa9", "\xc3\xa9"}) {
        rows += ok_row(path("walk") + "/" + name);
    }
    expect_run(run_scan({path("walk")}), heading + rows, "", 0);
    // Trailing slashes on the command line leave exactly one at each join.
    const std::string slashed = path("walk") + "//";
    const auto result = run_scan({slashed});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, heading + rows);
}

// A folder big enough to be read on several threads: runs of files of
// every kind, split by subdirectories and by entries the walk skips.
// Returns the files' paths in the order the walk meets them.
std::vector<std::string> make_large_tree(const testing::temp_dir& dir) {
    std::vector<std::string> walked;
    const auto add = [&](const std::string& relative, const testing::bytes& content) {
        walked.push_back(dir.write(relative, content).string());
    };
    fs::create_directories(dir.path() / "large/f0300/inner");
    for (int i = 0; i < 600; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%04d", i);
        const std::string at = std::string("large/") + name;
        if (i == 300) {
            for (int j = 0; j < 200; ++j) {
                add(at + "/inner/" + std::to_string(1000 + j),
                    qevrpcm_recording({.comment = std::string(static_cast<std::size_t>(j), 'x')}));
            }
            continue;
        }
        if (i == 450) {
            fs::create_symlink(dir.path() / "large/f0000", dir.path() / at);
            continue;
        }
        switch (i % 5) {
        case 0:
            add(at, qevrpcm_recording({.frequency = static_cast<std::uint32_t>(i), .comment = at}));
            break;
        case 1:
            add(at, qevrpcm_recording({.channels = 0}));
            break;
        case 2:
            add(at, adpcm_file('3', 8000, static_cast<std::size_t>(i)));
            break;
        case 3:
            add(at, to_bytes("RIFF"));
            break;
        default:
            add(at, {});
            break;
        }
    }
    return walked;
}

// Held to one processor, QEVR_scan reads on one thread.
const std::vector<std::string> one_processor{"/usr/bin/taskset", "-c", "0"};

TEST_F(scan_e2e, reads_many_files_on_threads_as_it_does_on_one) {
    const std::vector<std::string> walked = make_large_tree(dir);
    // Paths as given: files, a directory to walk in its place, a link, a
    // missing path, an empty name, and the files again in reverse.
    std::vector<std::string> given = walked;
    given.insert(given.begin() + 100, {path("large/f0300"), path("large/f0450"), path("none"), ""});
    given.insert(given.end(), walked.rbegin(), walked.rend());
    std::string list_text;
    for (const std::string& file : given) {
        list_text += file + '\0';
    }
    const std::string list = write(to_bytes(list_text), "list");
    for (const bool json : {false, true}) {
        const std::vector<std::string> form =
            json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
        for (std::vector<std::string> args :
             {std::vector<std::string>{path("large")}, {"--files0-from=" + list}, given}) {
            args.insert(args.begin(), form.begin(), form.end());
            const auto on_one = run_scan(args, {.wrapper = one_processor});
            ASSERT_TRUE(on_one.has_value());
            ASSERT_EQ(on_one->status, 1) << on_one->err;
            ASSERT_GT(on_one->out.size(), 40000U);
            expect_run(run_scan(args), on_one->out, "", 1);
        }
    }
    // The walk's rows are those of its files read from a list.
    std::string walked_list;
    for (const std::string& file : walked) {
        walked_list += file + '\0';
    }
    const std::string files = write(to_bytes(walked_list), "walked");
    const auto from_list = run_scan({"--files0-from=" + files});
    ASSERT_TRUE(from_list.has_value());
    expect_run(run_scan({path("large")}), from_list->out, "", 1);
    for (const output_target target : {output_target::dev_full, output_target::closed}) {
        expect_run(run_scan({path("large")}, {.output = target}), "", write_error(target), 2);
        expect_run(run_scan({"--files0-from=" + list}, {.output = target}), "", write_error(target),
                   2);
    }
}

TEST_F(scan_e2e, skips_links_fifos_and_sockets_met_in_the_walk) {
    const std::string target = write(qevrpcm_recording({}), "target");
    const std::string file = write(qevrpcm_recording({}), "walk/file");
    fs::create_symlink(target, path("walk/link"));
    fs::create_directory_symlink(dir.path(), path("walk/loop"));
    fs::create_symlink(path("nowhere"), path("walk/dangling"));
    ASSERT_EQ(::mkfifo(path("walk/fifo").c_str(), 0600), 0);
    testing::make_socket(path("walk/socket"));
    // Opened, a FIFO with no writer would hang the run, a socket fail it.
    expect_run(run_scan({path("walk")}), heading + ok_row(file), "", 0);
    // Given on the command line, a link is opened as given.
    expect_run(run_scan({path("walk/link")}), heading + ok_row(path("walk/link")), "", 0);
    const auto through_link = run_scan({path("walk/loop") + "/target"});
    ASSERT_TRUE(through_link.has_value());
    EXPECT_EQ(through_link->out, heading + ok_row(path("walk/loop") + "/target"));
}

TEST_F(scan_e2e, gives_an_unreadable_directory_and_file_an_open_failed_row) {
    const std::string file = write(qevrpcm_recording({}), "walk/b");
    write(qevrpcm_recording({}), "walk/a/inside");
    const std::string forbidden = write(qevrpcm_recording({}), "walk/c");
    using perms = fs::perms;
    const perms everyone = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
    run_options options;
    if (::geteuid() == 0) {
        // Root reads every directory; the case needs the user nobody, who
        // must reach the tree and the executable. The build folder may be
        // closed to that user, so a copy of QEVR_scan runs from the fixture
        // folder.
        fs::permissions(dir.path(), everyone);
        fs::permissions(path("walk"), everyone);
        fs::permissions(path("walk/b"), everyone);
        options.executable = path("QEVR_scan");
        fs::copy_file(QEVR_SCAN_PATH, options.executable);
        fs::permissions(options.executable, everyone);
        options.as_nobody = true;
    }
    fs::permissions(path("walk/a"), perms::none);
    fs::permissions(forbidden, perms::none);
    const auto result =
        options.as_nobody ? testing::run_tool({path("walk")}, options) : run_scan({path("walk")});
    fs::permissions(path("walk/a"), perms::owner_all);
    if (!result) {
        GTEST_SKIP() << "QEVR_scan cannot be started as the user nobody here";
    }
    expect_run(result,
               heading + testing::bare_row(path("walk/a"), "open_failed", {}, "EACCES") +
                   ok_row(file) + testing::bare_row(forbidden, "open_failed", {}, "EACCES"),
               "", 1);
}

TEST_F(scan_e2e, reads_nul_separated_paths_from_a_file_and_from_standard_input) {
    const std::string a = write(qevrpcm_recording({}), "a");
    const std::string odd = write(qevrpcm_recording({}), "line\nfeed");
    write(qevrpcm_recording({}), "sub/inner");
    const std::string list_text = a + '\0' + odd + '\0' + path("sub") + '\0' + '\0' + a;
    const std::string rows = heading + ok_row(a) + ok_row(path("line\\nfeed")) +
                             ok_row(path("sub/inner")) +
                             testing::bare_row("", "open_failed", {}, "ENOENT") + ok_row(a);
    // A NUL after the last path ends it and starts no other.
    const std::string list = write(to_bytes(list_text + '\0'), "list");
    expect_run(run_scan({"--files0-from=" + list}), rows, "", 1);
    expect_run(run_scan({"--files0-from", list, "--json"}),
               run_scan({"--json", a, odd, path("sub"), "", a})->out, "", 1);
    testing::slow_pipe pipe(to_bytes(list_text), 7);
    expect_run(run_scan({"--files0-from=-"}, {.input = &pipe}), rows, "", 1);
}

TEST_F(scan_e2e, writes_rows_that_fill_the_output_buffer_many_times) {
    const std::string a = write(qevrpcm_recording({.comment = std::string(200, 'c')}), "a");
    std::string list_text;
    std::string rows = heading;
    for (int i = 0; i < 1500; ++i) {
        list_text += a + '\0';
        rows += ok_row(a, std::string(200, 'c'));
    }
    ASSERT_GT(rows.size(), 4U * 65536U);
    const std::string list = write(to_bytes(list_text), "list");
    expect_run(run_scan({"--files0-from=" + list}), rows, "", 0);
}

TEST_F(scan_e2e, reports_a_list_that_cannot_be_read) {
    const std::string missing = path("missing\tlist");
    expect_run(run_scan({"--files0-from=" + missing}), "",
               "QEVR_scan: cannot read the list of paths: " + path("missing\\tlist") +
                   ": No such file or directory\n",
               2);
    // A directory opens but cannot be read: not even the heading goes out.
    expect_run(
        run_scan({"--files0-from=" + dir.path().string()}), "",
        "QEVR_scan: cannot read the list of paths: " + dir.path().string() + ": Is a directory\n",
        2);
    // Standard input too: a list of paths taken from a directory.
    expect_run(
        run_scan({"--files0-from=-"}, {.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < /"}}), "",
        "QEVR_scan: cannot read the list of paths: -: Is a directory\n", 2);
}

TEST_F(scan_e2e, reads_a_header_that_a_pipe_delivers_in_pieces) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
        // A pipe's size is unknown, so a header alone is not truncated.
        testing::slow_pipe pipe(qevrpcm_file({.comment = "hi"}), piece);
        expect_run(run_scan({"/dev/stdin"}, {.input = &pipe}),
                   heading + "/dev/stdin\tok\tQEVRPCM4-FDC\t5\t2\t300\t\t2\t60000\t\thi\t\n", "",
                   0);
    }
    testing::slow_pipe adpcm(adpcm_file('2', 8000, 4000), 3);
    expect_run(
        run_scan({"/dev/stdin"}, {.input = &adpcm}),
        heading + "/dev/stdin\timplausible\tADPCM2\t8000\t1\t0\t\t0\t\tzero_data_length\t\t\n", "",
        1);
}

// A pipe has no size to give, whatever it holds; a file has, empty or not.
TEST_F(scan_e2e, gives_the_size_of_a_file_that_holds_no_recording_but_not_of_a_pipe) {
    testing::slow_pipe pipe(to_bytes("RIFF"), 2);
    const std::string empty = write({}, "empty");
    const std::string text = write(to_bytes("notes\n"), "text");
    expect_run(run_scan({"/dev/stdin", empty, text}, {.input = &pipe}),
               heading + testing::bare_row("/dev/stdin", "not_recognised") +
                   testing::bare_row(empty, "not_recognised", 0) +
                   testing::bare_row(text, "not_recognised", 6),
               "", 1);
}

TEST_F(scan_e2e, reads_no_further_than_the_header_and_its_comment) {
    // A FIFO whose writer stays open: a read past the comment would wait
    // for more until the writer gives up.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const bytes content = qevrpcm_file({.comment = "hi"});
    ASSERT_EQ(::write(writer, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool gave_up = false;
    std::thread closer([&] {
        std::unique_lock<std::mutex> held(lock);
        gave_up = !finished.wait_for(held, std::chrono::seconds(10), [&] { return done; });
        ::close(writer);
    });
    const auto result = run_scan({fifo});
    {
        const std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    finished.notify_one();
    closer.join();
    EXPECT_FALSE(gave_up) << "QEVR_scan read on past the comment";
    expect_run(result, heading + fifo + "\tok\tQEVRPCM4-FDC\t5\t2\t300\t\t2\t60000\t\thi\t\n", "",
               0);
}

struct usage_case {
    const char* what;
    std::vector<std::string> args;
};

class scan_usage_e2e : public scan_e2e, public ::testing::WithParamInterface<usage_case> {};

// As for an option refused, the hint follows.
TEST_P(scan_usage_e2e, prints_the_usage_line_on_standard_error) {
    expect_run(run_scan(GetParam().args), "",
               usage_line + "Try 'QEVR_scan --help' for more information.\n", 2);
}

INSTANTIATE_TEST_SUITE_P(command_lines, scan_usage_e2e,
                         ::testing::Values(usage_case{"no_path", {}},
                                           usage_case{"only_options", {"--json"}},
                                           usage_case{"list_and_paths", {"--files0-from=-", "x"}}),
                         testing::case_name{});

TEST_F(scan_e2e, prints_help_and_version_on_standard_output) {
    const auto help = run_scan({"x", "--help"});
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(help->out.starts_with(usage_line)) << help->out;
    EXPECT_NE(help->out.find("--files0-from=FILE"), std::string::npos);
    EXPECT_EQ(help->err, "");
    EXPECT_EQ(help->status, 0);
    expect_run(run_scan({"--version"}), "QEVR_scan " QEVR_HEADER_VERSION_STRING "\n", "", 0);
    // Help wins over the version, whichever comes first.
    const auto both = run_scan({"--version", "--help"});
    ASSERT_TRUE(both.has_value());
    EXPECT_TRUE(both->out.starts_with(usage_line)) << both->out;
}

TEST_F(scan_e2e, takes_every_argument_after_a_double_dash_as_a_path) {
    write(qevrpcm_recording({}), "--json");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto result = run_scan({"--", "--json"});
    fs::current_path(previous);
    expect_run(result, heading + ok_row("--json"), "", 0);
}

struct write_failure_case {
    const char* what;
    std::vector<std::string> args;  // the file to scan follows
    output_target output;
};

class scan_write_failure_e2e : public scan_e2e,
                               public ::testing::WithParamInterface<write_failure_case> {};

TEST_P(scan_write_failure_e2e, fails_with_2_and_says_why) {
    std::vector<std::string> args = GetParam().args;
    args.push_back(write(qevrpcm_recording({})));
    expect_run(run_scan(args, {.output = GetParam().output}), "", write_error(GetParam().output),
               2);
}

// Standard error cannot be written either: the rows are, and the status
// says that what was asked for is not.
TEST_F(scan_e2e, fails_with_2_when_the_summary_cannot_be_written) {
    const std::string file = write(qevrpcm_recording({}));
    const std::vector<std::string> full_error{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/full"};
    for (const char* option : {"--summary", "--progress"}) {
        SCOPED_TRACE(option);
        expect_run(run_scan({option, file}, {.wrapper = full_error}), heading + ok_row(file), "",
                   2);
    }
    expect_run(run_scan({file}, {.wrapper = full_error}), heading + ok_row(file), "", 0);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, scan_write_failure_e2e,
    ::testing::Values(write_failure_case{"full_disk", {}, output_target::dev_full},
                      write_failure_case{"full_disk_json", {"--json"}, output_target::dev_full},
                      write_failure_case{"full_disk_csv", {"--csv"}, output_target::dev_full},
                      write_failure_case{"full_disk_help", {"--help"}, output_target::dev_full},
                      write_failure_case{
                          "full_disk_version", {"--version"}, output_target::dev_full},
                      write_failure_case{"closed", {}, output_target::closed},
                      write_failure_case{"closed_json", {"--json"}, output_target::closed},
                      write_failure_case{"closed_help", {"--help"}, output_target::closed}),
    testing::case_name{});

// With --summary, what the scan found still reaches the log before the
// reason it could not be written.
TEST_F(scan_e2e, sums_up_before_saying_why_the_rows_were_not_written) {
    const std::string file = write(qevrpcm_recording({}));
    expect_run(run_scan({"--summary", file}, {.output = output_target::dev_full}), "",
               "QEVR_scan: 1 file: 1 ok; ok files play 0:01:00.000\n" +
                   write_error(output_target::dev_full),
               2);
}

// What QEVR_info's report says, in the terms of a row.
struct info_fields {
    std::string status;
    std::vector<std::string> values;  // format to comment_length
    std::string duration;             // "M:S", or empty
    std::string comment;
};

info_fields read_report(const run_result& report) {
    if (report.status != 0) {
        return {.status =
                    report.out == "\nFile not found...!!!\n\n" ? "open_failed" : "not_recognised"};
    }
    std::istringstream lines(report.out);
    std::string line;
    std::getline(lines, line);  // the empty first line
    info_fields fields;
    std::getline(lines, line);
    fields.values.push_back(line);
    for (const std::string_view label :
         {"frequency = ", "channels = ", "audio data length = ", "comment length = "}) {
        std::getline(lines, line);
        EXPECT_TRUE(line.starts_with(label) && line.ends_with(" ")) << line;
        fields.values.push_back(line.substr(label.size(), line.size() - label.size() - 1));
    }
    std::getline(lines, line);
    std::getline(lines, line);
    const std::string_view duration_label = "Duration:- ";
    if (line.starts_with(duration_label)) {
        fields.duration =
            line.substr(duration_label.size(), line.size() - duration_label.size() - 1);
    }
    fields.status = fields.duration.empty() ? "implausible" : "ok";
    const std::string heading_line = "\nComment:-\n";
    const std::size_t comment = report.out.find(heading_line);
    if (comment != std::string::npos) {
        const std::size_t start = comment + heading_line.size();
        fields.comment = report.out.substr(start, report.out.size() - start - 2);
    }
    return fields;
}

std::string minutes_and_seconds(const std::string& milliseconds) {
    const std::uint64_t ms = std::stoull(milliseconds);
    return std::to_string(ms / 60000) + ":" + std::to_string(ms / 1000 % 60);
}

// Headers of every kind QEVR_info tells apart, named in the order the walk
// reads them.
std::vector<bytes> agreement_table() {
    std::vector<bytes> files;
    for (const std::uint8_t version : std::array<std::uint8_t, 6>{'2', '3', '4', '5', '9', 0}) {
        for (const std::uint8_t channels : std::array<std::uint8_t, 3>{1, 2, 3}) {
            files.push_back(qevrpcm_file({.version = version,
                                          .frequency = 44100,
                                          .channels = channels,
                                          .data_length = 960001}));
        }
    }
    files.push_back(qevrpcm_file({.frequency = 0, .comment = "no frequency"}));
    files.push_back(qevrpcm_file({.data_length = 0xFFFFFFFF, .comment = "longest data"}));
    files.push_back(qevrpcm_file({.frequency = 0xFFFFFFFF, .data_length = 7}));
    files.push_back(qevrpcm_file({.comment = std::string(255, 'x')}));
    files.push_back(cut(qevrpcm_file({.comment = "cut short here"}), 25));
    files.push_back(cut(qevrpcm_file({}), 15));
    for (const std::uint8_t version : std::array<std::uint8_t, 3>{'2', '3', '4'}) {
        for (const std::size_t length : std::array<std::size_t, 5>{0, 1, 2, 7, 1000}) {
            files.push_back(adpcm_file(version, 3, length));
        }
    }
    files.push_back(cut(adpcm_file('2', 8000, 0), 7));
    files.push_back(to_bytes("QEVRPC"));
    files.push_back(to_bytes("RIFF"));
    return files;
}

TEST_F(scan_e2e, agrees_field_for_field_with_what_qevr_info_reports) {
    const std::vector<bytes> table = agreement_table();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string index = std::to_string(i);
        paths.push_back(write(table[i], "table/" + std::string(3 - index.size(), '0') + index));
    }
    paths.push_back(path("table-missing"));
    std::vector<std::string> args = paths;
    args.insert(args.begin(), path("table"));
    args.erase(args.begin() + 1, args.end() - 1);  // the folder, then the missing file
    const auto scan = run_scan(args);
    ASSERT_TRUE(scan.has_value());
    std::istringstream rows(scan->out);
    std::string row;
    std::getline(rows, row);
    ASSERT_EQ(row + "\n", heading);
    for (const std::string& file : paths) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(std::getline(rows, row));
        const std::vector<std::string> fields = testing::split_fields(row);
        ASSERT_EQ(fields.size(), 12U);
        EXPECT_EQ(fields[0], file);
        const auto report = testing::run_tool({file});
        ASSERT_TRUE(report.has_value());
        const info_fields expected = read_report(*report);
        if (expected.values.empty()) {
            EXPECT_EQ(fields[1], expected.status);
            continue;
        }
        EXPECT_EQ(testing::unescape_field(fields[2]), expected.values[0]);
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(fields[2 + i], expected.values[i]);
        }
        EXPECT_EQ(fields[7], expected.values[4]);
        EXPECT_EQ(fields[8].empty() ? "" : minutes_and_seconds(fields[8]), expected.duration);
        EXPECT_EQ(testing::unescape_field(fields[10]), expected.comment);
        // What QEVR_info does not say: whether the file holds all that its
        // header announces. An ADPCM file always does.
        const std::uint64_t size = fs::file_size(file);
        EXPECT_EQ(fields[6], std::to_string(size));
        const bool truncated =
            expected.values[0].starts_with("QEVRPCM") &&
            size < 18 + std::stoull(expected.values[4]) + std::stoull(expected.values[3]);
        EXPECT_EQ(fields[1], truncated && expected.status == "ok" ? "truncated" : expected.status);
        EXPECT_EQ(fields[9].ends_with("truncated"), truncated) << fields[9];
    }
    EXPECT_FALSE(std::getline(rows, row));
}

// strace with the calls one file costs, one log per thread (LOG.TID), as
// a folder's files may be read on several. LeakSanitizer cannot work under
// a tracer, so a sanitizer build's leak check is left to the other tests.
std::vector<std::string> strace_wrapper(const std::string& log, const std::string& more = "") {
    return {"/usr/bin/strace",
            "-qq",
            "-ff",
            "-E",
            "ASAN_OPTIONS=detect_leaks=0",
            "-e",
            "trace=openat,read,lseek,close,%fstat" + more,
            "-o",
            log};
}

// The calls made on the descriptor that openat returned for `name` in one
// thread's log, by their names, up to and including its close.
std::vector<std::string> calls_in(const fs::path& log_path, const std::string& name) {
    std::ifstream log(log_path);
    std::vector<std::string> calls;
    std::string fd;
    for (std::string line; std::getline(log, line);) {
        if (fd.empty()) {
            if (line.starts_with("openat(") && line.find("\"" + name + "\"") != std::string::npos) {
                fd = line.substr(line.rfind(' ') + 1);
                calls.emplace_back("openat");
            }
            continue;
        }
        const std::size_t paren = line.find('(');
        if (paren != std::string::npos && line.compare(paren + 1, fd.size() + 1, fd + ",") == 0) {
            // fstat is newfstatat, fstat64 or statx, as the C library and
            // the target have it.
            const std::string call = line.substr(0, paren);
            calls.push_back(call.find("stat") != std::string::npos ? "fstat" : call);
        } else if (line.starts_with("close(" + fd + ")")) {
            calls.emplace_back("close");
            break;
        }
    }
    return calls;
}

// The same, from whichever thread's log opened `name`.
std::vector<std::string> calls_on(const std::string& log, const std::string& name) {
    const fs::path prefix(log);
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix.filename().string() + ".")) {
            std::vector<std::string> calls = calls_in(entry.path(), name);
            if (!calls.empty()) {
                return calls;
            }
        }
    }
    return {};
}

void remove_logs(const std::string& log) {
    const fs::path prefix(log);
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix.filename().string() + ".")) {
            fs::remove(entry.path());
        }
    }
}

// On threads, each file costs its own calls.
TEST_F(scan_e2e, costs_an_open_an_fstat_one_read_and_a_close_per_file_on_threads) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    write(qevrpcm_recording({.comment = std::string(255, 'c')}), "walk/commented");
    write(qevrpcm_recording({}), "walk/plain");
    write(adpcm_file('2', 8000, 100000), "walk/adpcm");
    write(to_bytes("RIFF\x24\x01\x02\x03WAVEfmt "), "walk/foreign");
    write(to_bytes("RIFF"), "walk/short");
    write({}, "walk/empty");
    const std::string given = write(qevrpcm_recording({}), "given");
    const std::string log = path("strace.log");
    const auto result =
        run_scan({"--io=threads", path("walk"), given}, {.wrapper = strace_wrapper(log)});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, 1) << result->err;
    // The fstat tells a regular file and its size: an ADPCM file's data
    // length, and for a file shorter than a header that nothing more is to
    // come, as it might from a pipe.
    const std::vector<std::string> plain{"openat", "fstat", "read", "close"};
    EXPECT_EQ(calls_on(log, "commented"), plain);
    EXPECT_EQ(calls_on(log, "plain"), plain);
    EXPECT_EQ(calls_on(log, "foreign"), plain);
    EXPECT_EQ(calls_on(log, "empty"), plain) << "a read that finds the end is the last";
    EXPECT_EQ(calls_on(log, given), plain) << "a path given is closed as a walked one is";
    EXPECT_EQ(calls_on(log, "short"), plain);
    EXPECT_EQ(calls_on(log, "adpcm"), plain);
    // A list of paths is closed too, once read to its end; its fstat tells
    // whether a path in it could be the list itself.
    remove_logs(log);
    const std::string list = write(to_bytes(given), "list");
    ASSERT_TRUE(run_scan({"--files0-from=" + list}, {.wrapper = strace_wrapper(log)}).has_value());
    EXPECT_EQ(calls_on(log, list),
              (std::vector<std::string>{"openat", "fstat", "read", "read", "close"}));
}

TEST_F(scan_e2e, costs_each_file_of_a_large_folder_the_same_calls_on_any_thread) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const std::vector<std::string> files = make_large_tree(dir);
    const std::string log = path("strace.log");
    const auto result = run_scan({"--io=threads", path("large")}, {.wrapper = strace_wrapper(log)});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, 1) << result->err;
    const std::vector<std::string> plain{"openat", "fstat", "read", "close"};
    for (const std::string& file : files) {
        EXPECT_EQ(calls_on(log, fs::path(file).filename().string()), plain) << file;
    }
}

// The calls of every thread's log, by name, fstat by one name whatever the
// C library calls it.
std::map<std::string, std::size_t> count_calls(const std::string& log) {
    std::map<std::string, std::size_t> calls;
    const fs::path prefix(log);
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix.parent_path())) {
        if (!entry.path().filename().string().starts_with(prefix.filename().string() + ".")) {
            continue;
        }
        std::ifstream lines(entry.path());
        for (std::string line; std::getline(lines, line);) {
            const std::string call = line.substr(0, line.find('('));
            ++calls[call.find("stat") != std::string::npos ? "fstat" : call];
        }
    }
    return calls;
}

// Through io_uring a walked file costs one fstat of its own and no call to
// open, read or close it: those go to the kernel a batch of up to 64
// files at a time, in three submissions.
TEST_F(scan_e2e, costs_each_walked_file_an_fstat_and_a_share_of_a_batch_through_io_uring) {
    if (testing::under_valgrind() || testing::thread_sanitized ||
        ::access("/usr/bin/strace", X_OK) != 0 || !uring_usable()) {
        GTEST_SKIP() << "needs io_uring, /usr/bin/strace, and a run not under valgrind or "
                        "ThreadSanitizer";
    }
    const std::vector<std::string> files = make_large_tree(dir);
    const std::string log = path("strace.log");
    const auto result = run_scan({"--io=uring", path("large")},
                                 {.wrapper = strace_wrapper(log, ",io_uring_enter")});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, 1) << result->err;
    std::map<std::string, std::size_t> calls = count_calls(log);
    // Beside the files: the folders' own opens, fstats, reads and closes,
    // and a sanitizer's, the dynamic loader's and the C library's, whose
    // number varies from machine to machine (a loaded CI machine once made
    // 7 more than an idle one); a second call per file would be 800 more.
    EXPECT_GE(calls["fstat"], files.size());
    EXPECT_LE(calls["fstat"], files.size() + files.size() / 16);
    EXPECT_LE(calls["openat"] + calls["read"] + calls["close"], files.size() / 4);
    // Three runs of files (the folder's, split by a subfolder, and its),
    // and a no-op each of the four rings answers when it is set up.
    EXPECT_GT(calls["io_uring_enter"], 0U);
    EXPECT_LE(calls["io_uring_enter"], 3 * (files.size() / 64 + 3) + 4);
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& option) {
    args.insert(args.begin(), option);
    return args;
}

TEST_F(scan_e2e, writes_the_same_rows_through_io_uring_as_on_threads) {
    if (!uring_usable()) {
        GTEST_SKIP() << "the kernel refuses io_uring here, or the build has no liburing";
    }
    make_large_tree(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path("large")}, {"--json", path("large")}}) {
        const auto on_threads = run_scan(with(args, "--io=threads"));
        ASSERT_TRUE(on_threads.has_value());
        ASSERT_EQ(on_threads->status, 1) << on_threads->err;
        ASSERT_GT(on_threads->out.size(), 40000U);
        expect_run(run_scan(with(args, "--io=uring")), on_threads->out, "", 1);
        expect_run(run_scan(with(args, "--io=uring"), {.wrapper = one_processor}), on_threads->out,
                   "", 1);
        expect_run(run_scan(with(args, "--io=auto")), on_threads->out, "", 1);
    }
}

// A batch whose submission the ring fails is read again with plain calls,
// as are the later batches of that ring: the rows are those read on
// threads, whichever of each thread's calls into its ring fails.
TEST_F(scan_e2e, reads_a_batch_the_ring_fails_again_with_plain_calls) {
    if (testing::under_valgrind() || ::access("/usr/bin/strace", X_OK) != 0 || !uring_usable()) {
        GTEST_SKIP() << "needs io_uring, /usr/bin/strace, and a run not under valgrind";
    }
    make_large_tree(dir);
    const auto on_threads = run_scan({"--io=threads", path("large")});
    ASSERT_TRUE(on_threads.has_value());
    // Each ring's first call is the no-op it answers when it is set up:
    // failing that one makes the ring unusable, not a batch.
    for (const char* when : {"2", "3", "4"}) {
        SCOPED_TRACE(when);
        // A ring that failed is kept, not freed: the kernel might still
        // write into its buffers.
        const std::vector<std::string> failing = testing::under_strace(
            {"-e", std::string("inject=io_uring_enter:error=EIO:when=") + when});
        expect_run(run_scan({"--io=uring", path("large")}, {.wrapper = failing}), on_threads->out,
                   "", 1);
    }
}

// Whatever keeps io_uring from serving, QEVR_scan gives the thread
// engine's rows: where it is refused at setup, as a container runtime's
// seccomp filter (EPERM) or a kernel without it (ENOSYS) refuses it, or
// only when entered, or where too few descriptors are free for its
// batches, without a word, and asked for io_uring by name it says it has
// none; at the limit on processes, where the kernel cannot start the
// workers its opens need and cancels them, each file is read again with a
// plain call.
struct refusal_case {
    const char* what;
    int refuse_setup = 0;
    int refuse_enter = 0;
    bool process_limit = false;  // as nobody, one process: no thread can start
    std::vector<std::string> wrapper;
    bool uring_by_name_refused = true;
};

class scan_refusal_e2e : public scan_e2e, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(scan_refusal_e2e, gives_the_rows_of_the_thread_engine) {
    const refusal_case& condition = GetParam();
    testing::run_options options{.refuse_io_uring = condition.refuse_setup,
                                 .refuse_io_uring_enter = condition.refuse_enter,
                                 .wrapper = condition.wrapper};
    // At the process limit only opens of names not in the kernel's cache
    // need a worker: the tree lies on a file system mounted anew before
    // each run, as nobody, the only process that user may have.
    std::optional<testing::ext2_mount> cold;
    std::string tree = path("large");
    if (condition.process_limit) {
        if (testing::under_valgrind() || testing::under_emulator() || testing::sanitized ||
            ::access("/usr/bin/prlimit", X_OK) != 0) {
            GTEST_SKIP() << "needs /usr/bin/prlimit, natively, without a sanitizer's threads";
        }
        // Listed with their types, so that no look at an entry brings
        // its name into the cache before it is opened.
        cold.emplace(dir.path(), testing::entry_types::listed);
        if (!cold->mounted()) {
            GTEST_SKIP() << "cannot loop-mount an ext2 image here (needs root, mkfs.ext2)";
        }
        tree = (cold->path() / "large").string();
        for (int i = 0; i < 300; ++i) {
            const std::string name = tree + "/" + std::to_string(1000 + i);
            fs::create_directories(tree);
            const testing::bytes content = qevrpcm_recording({.comment = name});
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()),
                       static_cast<std::streamsize>(content.size()));
        }
        // The user nobody must reach the tree and the executable.
        const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
        for (const fs::path& folder : {dir.path(), cold->path(), fs::path(tree)}) {
            fs::permissions(folder, everyone);
        }
        options.executable = path("QEVR_scan");
        fs::copy_file(QEVR_SCAN_PATH, options.executable);
        fs::permissions(options.executable, everyone);
        options.as_nobody = true;
        options.wrapper = {"/usr/bin/prlimit", "--nproc=1:1"};
    } else {
        make_large_tree(dir);
    }
    const auto on_threads = run_scan({"--io=threads", tree});
    ASSERT_TRUE(on_threads.has_value());
    const auto run = [&](const std::string& engine) -> std::optional<testing::run_result> {
        if (cold && !cold->remount()) {
            return std::nullopt;
        }
        return cold ? testing::run_tool({"--io=" + engine, tree}, options)
                    : run_scan({"--io=" + engine, tree}, options);
    };
    const auto automatic = run("auto");
    if (!automatic) {
        GTEST_SKIP() << "cannot set the condition up here";
    }
    const int status = on_threads->status;
    expect_run(automatic, on_threads->out, "", status);
    if (condition.uring_by_name_refused) {
        expect_run(run("uring"), "", "QEVR_scan: io_uring is not available\n", 2);
    } else if (uring_usable()) {
        expect_run(run("uring"), on_threads->out, "", status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    refusals, scan_refusal_e2e,
    ::testing::Values(refusal_case{.what = "setup_not_permitted", .refuse_setup = EPERM},
                      refusal_case{.what = "setup_not_implemented", .refuse_setup = ENOSYS},
                      refusal_case{.what = "enter_not_permitted", .refuse_enter = EPERM},
                      // A high limit, all but six of it taken already.
                      refusal_case{.what = "few_descriptors_free",
                                   .wrapper = {"/bin/bash", "-c",
                                               "ulimit -n 333; for ((i = 3; i < 327; i++)); do "
                                               "eval \"exec $i</dev/null\"; done; "
                                               "exec \"$0\" \"$@\""}},
                      // Descriptors open at or above the limit (opened before it
                      // was lowered) take none of its room: io_uring serves.
                      refusal_case{.what = "descriptors_above_the_limit",
                                   .wrapper = {"/bin/bash", "-c",
                                               "for ((i = 500; i < 600; i++)); do "
                                               "eval \"exec $i</dev/null\"; done; "
                                               "ulimit -n 400; exec \"$0\" \"$@\""},
                                   .uring_by_name_refused = false},
                      refusal_case{.what = "at_the_process_limit",
                                   .process_limit = true,
                                   .uring_by_name_refused = false}),
    testing::case_name{});

// At a low limit on processes the kernel can start none of the workers an
// open or a read of a file not in its cache needs, and cancels it: io_uring
// then reads no faster than the thread engine, and must not read slower,
// as it would if each batch went to the kernel, was cancelled and was read
// again: a scan that sent every batch to the kernel took six to ten times
// as long as the thread engine here.
class scan_process_limit_e2e : public scan_e2e, public ::testing::WithParamInterface<int> {};

TEST_P(scan_process_limit_e2e, reads_near_the_thread_engines_pace_from_a_cold_cache) {
    if (testing::under_valgrind() || testing::under_emulator() || testing::sanitized ||
        ::access("/usr/bin/prlimit", X_OK) != 0 || !uring_usable()) {
        GTEST_SKIP() << "needs io_uring and /usr/bin/prlimit, natively, without a sanitizer";
    }
    if (testing::engine_under_test() == "threads") {
        GTEST_SKIP() << "names each engine itself: run once, in the suite run with io_uring";
    }
    testing::ext2_mount cold(dir.path(), testing::entry_types::listed, "64M");
    if (!cold.mounted()) {
        GTEST_SKIP() << "cannot loop-mount an ext2 image here (needs root, mkfs.ext2)";
    }
    constexpr int folders = 60;
    constexpr int files_per_folder = 100;
    const fs::path tree = cold.path() / "tree";
    const testing::bytes content = qevrpcm_recording({.comment = "a recording"});
    for (int folder = 0; folder < folders; ++folder) {
        const fs::path at = tree / std::to_string(100 + folder);
        fs::create_directories(at);
        for (int file = 0; file < files_per_folder; ++file) {
            std::ofstream(at / std::to_string(1000 + file), std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()),
                       static_cast<std::streamsize>(content.size()));
        }
        fs::permissions(at, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    for (const fs::path& folder : {dir.path(), cold.path(), tree}) {
        fs::permissions(folder, everyone);
    }
    run_options options{.as_nobody = true,
                        .wrapper = {"/usr/bin/prlimit", "--nproc=" + std::to_string(GetParam())},
                        .executable = path("QEVR_scan")};
    fs::copy_file(QEVR_SCAN_PATH, options.executable);
    fs::permissions(options.executable, everyone);
    // The engines take turns, so that a burst of load slows each alike;
    // each engine's quickest run is its time.
    constexpr std::array<const char*, 3> engines{"threads", "uring", "auto"};
    std::array<std::optional<run_result>, engines.size()> results;
    std::array<std::chrono::duration<double>, engines.size()> quickest;
    quickest.fill(std::chrono::duration<double>::max());
    for (int round = 0; round < 3; ++round) {
        for (std::size_t engine = 0; engine < engines.size(); ++engine) {
            ASSERT_TRUE(cold.remount());
            const auto start = std::chrono::steady_clock::now();
            results[engine] =
                testing::run_tool({std::string("--io=") + engines[engine], tree.string()}, options);
            quickest[engine] =
                std::min(quickest[engine],
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start));
            if (!results[engine]) {
                GTEST_SKIP() << "cannot run the tool as nobody here";
            }
        }
    }
    const run_result& on_threads = *results[0];
    ASSERT_EQ(on_threads.status, 0) << on_threads.err;
    ASSERT_EQ(std::count(on_threads.out.begin(), on_threads.out.end(), '\n'),
              folders * files_per_folder + 1);
    for (std::size_t engine = 1; engine < engines.size(); ++engine) {
        SCOPED_TRACE(engines[engine]);
        expect_run(results[engine], on_threads.out, "", 0);
        // The first batch a ring sends is still refused and read again, a
        // share of the time that a tree this small makes large (2.4 times
        // the thread engine's 44 ms, seen once); every batch sent took ten
        // times as long.
        constexpr double slowest_share = 4.0;
        EXPECT_LE(quickest[engine].count(), slowest_share * quickest[0].count());
    }
}

INSTANTIATE_TEST_SUITE_P(limits, scan_process_limit_e2e, ::testing::Values(1, 2, 16),
                         [](const ::testing::TestParamInfo<int>& limit) {
                             return "processes_" + std::to_string(limit.param);
                         });

// Rows are handed over in batches and a thread is woken only when it
// waits, so that a scan of many folders makes a few context switches per
// folder, not one per file, in every run: the kernel's scheduling differs
// from run to run, and one run in ten once made one per file.
TEST_F(scan_e2e, makes_at_most_one_context_switch_per_100_files_in_every_run) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own thread sleeps and wakes on its own";
#endif
    if (testing::under_valgrind() || testing::under_emulator()) {
        GTEST_SKIP() << "valgrind and an emulator schedule the threads themselves";
    }
    constexpr int folders = 100;
    constexpr int files_per_folder = 1000;
    const testing::bytes recording = qevrpcm_recording({});
    // Each folder's files are links to its first, made with one call each:
    // a walk reads each name as a file of its own.
    for (int folder = 0; folder < folders; ++folder) {
        const fs::path at = dir.path() / "many" / std::to_string(100 + folder);
        fs::create_directories(at);
        const fs::path first =
            dir.write("many/" + std::to_string(100 + folder) + "/1000", recording);
        for (int file = 1; file < files_per_folder; ++file) {
            ASSERT_EQ(::link(first.c_str(), (at / std::to_string(1000 + file)).c_str()), 0);
        }
    }
    // The first run brings the tree's inodes into the cache: a wait for the
    // disk is a context switch too.
    ASSERT_TRUE(run_scan({path("many")}).has_value());
    for (int run = 0; run < 10; ++run) {
        const auto result = run_scan({path("many")});
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->status, 0) << result->err;
        EXPECT_LE(result->voluntary_switches, folders * files_per_folder / 100) << "run " << run;
    }
}

}  // namespace
}  // namespace qevr
