// QEVR_scan where the suite once looked away: writes a slow reader takes
// in small pieces, descriptors that run out deep in a tree, the summary's
// words for no file, a progress line that grows shorter, memory that runs
// out after rows were found, reads the ring refuses, directories read
// ahead from a cold disk, the reason a write failed for, and descriptors
// closed twice. Each run's output is compared whole.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/case_name.hpp"
#include "support/ext2_mount.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/scan_rows.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

using testing::PrintTo;

using testing::bare_row;
using testing::heading;
using testing::ok_row;
using testing::qevrpcm_recording;
using testing::run_scan;

bool can_trace() {
    return !testing::under_valgrind() && ::access("/usr/bin/strace", X_OK) == 0;
}

// strace injecting `injection` into the calls on `path` alone.
std::vector<std::string> traced(const std::string& path, const std::string& injection) {
    return testing::under_strace({"-P", path, "-e", "inject=" + injection});
}

// The tool run by a shell that first sets `limits`, such as "ulimit -n 16".
std::vector<std::string> limited(const std::string& limits) {
    return {"/bin/sh", "-c", limits + "; exec \"$0\" \"$@\""};
}

// expect_run for output too long to print whole: on a difference, the
// first line that differs and how many lines do.
void expect_long_run(const std::optional<testing::run_result>& result, const std::string& out,
                     const std::string& err, int status) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->err, err);
    EXPECT_EQ(result->status, status);
    if (result->out == out) {
        return;
    }
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    };
    const std::vector<std::string> got = lines(result->out);
    const std::vector<std::string> wanted = lines(out);
    std::size_t differing = 0;
    std::string first;
    for (std::size_t i = 0; i < std::max(got.size(), wanted.size()); ++i) {
        const std::string a = i < got.size() ? got[i] : "(none)";
        const std::string b = i < wanted.size() ? wanted[i] : "(none)";
        if (a != b && differing++ == 0) {
            first = "line " + std::to_string(i + 1);
            first.append(": got \"").append(a).append("\", wanted \"").append(b).append("\"");
        }
    }
    ADD_FAILURE() << differing << " lines differ, the first: " << first;
}

class scan_edges_e2e : public testing::scan_fixture {
protected:
    // `count` recordings under `folder`, each with a comment of `comment`
    // bytes that names it: their rows, in the walk's order.
    std::string recordings(const std::string& folder, int count, std::size_t comment = 0) {
        std::string rows;
        for (int i = 0; i < count; ++i) {
            std::string name = folder + "/f";
            name.append(std::to_string(10000 + i));
            std::string text = name;
            text.resize(std::max(comment, text.size()), 'c');
            rows += ok_row(write(qevrpcm_recording({.comment = text}), name), text);
        }
        return rows;
    }
};

// A reader that takes a few bytes at a time from a non-blocking pipe: most
// writes are cut short, and each goes on from the byte where the last one
// stopped.
class scan_short_write_e2e : public scan_edges_e2e,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(scan_short_write_e2e, goes_on_from_where_a_short_write_stopped) {
    if (testing::under_valgrind() || ::access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/python3, and a run not under valgrind";
    }
    const std::string expected = heading + recordings("tree", 1000, 200);
    const std::string relay =
        "import fcntl, os, subprocess, sys\n"
        "read_end, write_end = os.pipe()\n"
        "fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | "
        "os.O_NONBLOCK)\n"
        "scan = subprocess.Popen(sys.argv[2:], stdout=write_end)\n"
        "os.close(write_end)\n"
        "while chunk := os.read(read_end, int(sys.argv[1])):\n"
        "    sys.stdout.buffer.write(chunk)\n"
        "sys.exit(scan.wait())\n";
    expect_long_run(run_scan({path("tree")}, {.wrapper = {"/usr/bin/python3", "-c", relay,
                                                          std::to_string(GetParam())}}),
                    expected, "", 0);
}

INSTANTIATE_TEST_SUITE_P(reads_of, scan_short_write_e2e, ::testing::Values(1000U, 100U));

struct deep_emfile_case {
    const char* what;
    std::string traced;              // below the tree
    std::vector<std::string> files;  // below the tree
    // The rows in the walk's order: a file's path below the tree for an ok
    // row, or a folder's path and its error for an open_failed row.
    std::vector<std::string> rows;
};

class scan_deep_emfile_e2e : public scan_edges_e2e,
                             public ::testing::WithParamInterface<deep_emfile_case> {};

// Out of descriptors for the first two opens in a folder deep down: a
// folder above it is let go, never the one being read, and a folder that
// still finds none free says EMFILE while the rest is read.
TEST_P(scan_deep_emfile_e2e, lets_go_of_a_folder_above_never_the_one_being_read) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    for (const std::string& below : GetParam().files) {
        write(qevrpcm_recording({}), "tree" + below);
    }
    std::string expected = heading;
    int status = 0;
    for (const std::string& row : GetParam().rows) {
        status = row.find(' ') == std::string::npos ? status : 1;
        const std::size_t space = row.find(' ');
        const std::string at = path("tree" + row.substr(0, space));
        expected += space == std::string::npos
                        ? ok_row(at)
                        : bare_row(at, "open_failed", {}, row.substr(space + 1));
    }
    for (const char* engine : {"--io=threads", "--io=auto"}) {
        SCOPED_TRACE(engine);
        expect_long_run(
            run_scan({engine, path("tree")}, {.wrapper = traced(path("tree" + GetParam().traced),
                                                                "openat:error=EMFILE:when=1..2")}),
            expected, "", status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    folders, scan_deep_emfile_e2e,
    ::testing::Values(deep_emfile_case{"folder_alone",
                                       "/sub/d",
                                       {"/a", "/sub/d/e/f", "/sub/d/e/g", "/z"},
                                       {"/a", "/sub/d/e EMFILE", "/z"}},
                      deep_emfile_case{
                          "folder_between_files",
                          "/sub/d",
                          {"/a", "/sub/b", "/sub/d/c", "/sub/d/e/f", "/sub/d/x", "/z"},
                          {"/a", "/sub/b", "/sub/d/c", "/sub/d/e EMFILE", "/sub/d/x", "/z"}},
                      deep_emfile_case{"three_deep",
                                       "/sub/d/d",
                                       {"/a", "/sub/d/d/e/f", "/sub/d/d/x", "/z"},
                                       {"/a", "/sub/d/d/e/f", "/sub/d/d/x", "/z"}}),
    testing::case_name{});

struct summary_case {
    const char* what;
    int files;
    std::string summary;
    int status;
};

class scan_summary_e2e : public scan_edges_e2e,
                         public ::testing::WithParamInterface<summary_case> {};

TEST_P(scan_summary_e2e, counts_files_in_the_summary_with_their_plural) {
    fs::create_directories(path("tree"));
    const std::string rows = recordings("tree", GetParam().files);
    std::string err = "QEVR_scan: " + GetParam().summary + "\n";
    if (GetParam().files == 0) {
        err += "QEVR_scan: no files were read\n";
    }
    expect_long_run(run_scan({"--summary", path("tree")}), heading + rows, err, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    counts, scan_summary_e2e,
    ::testing::Values(summary_case{"none", 0, "0 files; ok files play 0:00:00.000", 3},
                      summary_case{"one", 1, "1 file: 1 ok; ok files play 0:01:00.000", 0},
                      summary_case{"two", 2, "2 files: 2 ok; ok files play 0:02:00.000", 0}),
    testing::case_name{});

// What a terminal of one line shows once `drawn` is written to it: a
// carriage return goes back to the first column, a line feed starts the
// screen afresh, and every other byte takes the column it is written in.
// The screen after each piece is checked against that piece.
void expect_each_line_shown_alone(const std::string& drawn) {
    std::string screen;
    std::size_t column = 0;
    std::string piece;
    const auto check = [&] {
        const auto trimmed = [](std::string text) {
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        };
        EXPECT_EQ(trimmed(screen), trimmed(piece)) << "after " << piece;
        piece.clear();
    };
    for (const char c : drawn) {
        if (c == '\r' || c == '\n') {
            check();
            column = 0;
            if (c == '\n') {
                screen.clear();
            }
            continue;
        }
        piece += c;
        if (column < screen.size()) {
            screen[column] = c;
        } else {
            screen += c;
        }
        ++column;
    }
    check();
}

// 20 files read at once, then a header that arrives a byte every 200 ms:
// the rate falls from two digits to one, and the shorter line leaves
// nothing of the longer on the screen.
TEST_F(scan_edges_e2e, leaves_nothing_of_a_longer_progress_line_on_the_screen) {
    if (testing::under_valgrind()) {
        GTEST_SKIP() << "the progress line's timing does not hold under valgrind";
    }
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        GTEST_SKIP() << "no pseudo-terminal to run QEVR_scan on";
    }
    ::close(fd);
    std::vector<std::string> args;
    args.reserve(21);
    for (int i = 0; i < 20; ++i) {
        args.push_back(write(qevrpcm_recording({}), "f" + std::to_string(10 + i)));
    }
    args.emplace_back("/dev/stdin");
    testing::slow_pipe slow(testing::qevrpcm_file({}), 1, std::chrono::milliseconds(200));
    const auto result =
        run_scan(args, {.error_terminal = true, .error_terminal_columns = 80, .input = &slow});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 0);
    EXPECT_NE(result->err.find(" files/s"), std::string::npos) << result->err;
    expect_each_line_shown_alone(result->err);
}

// With too little memory for a folder's listing, given after three files,
// the rows of the three are written whole before the scan says why it
// stopped. The limit is the least that the three files' scan takes, and
// one MiB more: the folder lists 4 MiB of names.
TEST_F(scan_edges_e2e, writes_the_rows_found_before_memory_ran_out) {
    if (testing::under_valgrind() || testing::under_emulator() || testing::sanitized ||
        ::access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/prlimit, natively, without a sanitizer or valgrind";
    }
    std::vector<std::string> files;
    std::string rows = heading;
    for (const char* name : {"a/1", "a/2", "a/3"}) {
        files.push_back(write(qevrpcm_recording({}), name));
        rows += ok_row(files.back());
    }
    fs::create_directories(path("z"));
    for (int i = 0; i < 20000; ++i) {
        std::string name(200, 'n');
        name += std::to_string(i);
        std::ofstream(path("z/" + name)).put('x');
    }
    const auto under = [](long limit_bytes) {
        return std::vector<std::string>{"/usr/bin/prlimit", "--as=" + std::to_string(limit_bytes)};
    };
    constexpr long mib = 1L << 20;
    long enough = 0;
    for (long limit = 2 * mib; limit <= 256 * mib && enough == 0; limit += mib) {
        const auto small = run_scan(files, {.wrapper = under(limit)});
        if (small && small->status == 0) {
            enough = limit;
        }
    }
    ASSERT_NE(enough, 0) << "no limit up to 256 MiB lets QEVR_scan read three files";
    std::vector<std::string> args = files;
    args.push_back(path("z"));
    expect_long_run(run_scan(args, {.wrapper = under(enough + mib)}), rows,
                    "QEVR_scan: memory exhausted\n", 2);
}

// A read the ring refuses (as a kernel short of memory or workers may) is
// made again with a plain call: the file is read as any other. The build's
// test seam refuses every read through the ring with the errno named.
class scan_refused_read_e2e : public scan_edges_e2e,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(scan_refused_read_e2e, reads_again_what_the_ring_refused) {
    if (!testing::uring_usable()) {
        GTEST_SKIP() << "io_uring does not serve here";
    }
    const std::string rows = heading + recordings("tree", 100, 10);
    ASSERT_EQ(::setenv("QEVR_TEST_RING_READ_ERROR", GetParam(), 1), 0);
    const auto result = run_scan({"--io=uring", path("tree")});
    ::unsetenv("QEVR_TEST_RING_READ_ERROR");
    expect_long_run(result, rows, "", 0);
}

INSTANTIATE_TEST_SUITE_P(errors, scan_refused_read_e2e,
                         ::testing::Values("EAGAIN", "ECANCELED", "ENOMEM", "EINTR"));

// From a cold cache the directories about to be entered are read ahead,
// each closed once read: under a limit of 300 descriptors, a tree of more
// folders than that is read whole. The tree lies on a file system mounted
// anew, and a folder of 3,100 files has the cache taken for cold at once.
TEST_F(scan_edges_e2e, closes_each_directory_it_read_ahead) {
    if (testing::under_valgrind() || testing::under_emulator()) {
        GTEST_SKIP() << "valgrind and an emulator read too slowly for a tree this size";
    }
    testing::ext2_mount cold(dir.path(), testing::entry_types::listed, "32M");
    if (!cold.mounted()) {
        GTEST_SKIP() << "cannot loop-mount an ext2 image here (needs root, mkfs.ext2)";
    }
    char name[16];
    for (int i = 0; i < 3100; ++i) {
        std::snprintf(name, sizeof name, "big/%04d", i);
        write(qevrpcm_recording({}), std::string("mnt/tree/") + name);
    }
    for (int folder = 0; folder < 400; ++folder) {
        std::snprintf(name, sizeof name, "s%04d/f", folder);
        write(qevrpcm_recording({}), std::string("mnt/tree/") + name);
    }
    const std::string tree = path("mnt/tree");
    const auto warm = run_scan({"--io=threads", tree});
    ASSERT_TRUE(warm.has_value());
    ASSERT_EQ(warm->status, 0) << warm->err;
    ASSERT_TRUE(cold.remount());
    expect_long_run(run_scan({"--io=auto", tree}, {.wrapper = limited("ulimit -n 300")}), warm->out,
                    "", 0);
}

struct write_error_case {
    const char* what;
    std::vector<std::string> wrapper;
};

class scan_write_error_e2e : public scan_edges_e2e,
                             public ::testing::WithParamInterface<write_error_case> {};

// Rows into /dev/full fail part-way through the scan: the message gives
// the reason of the write that failed, whatever failed after it.
TEST_P(scan_write_error_e2e, says_why_the_write_that_failed_failed) {
    if (!GetParam().wrapper.empty() && !can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    if (!GetParam().wrapper.empty()) {
        // A dynamically linked build's loader closes the libraries it
        // maps, and gives up where those closes fail, before the scan runs.
        const auto started = run_scan({"--version"}, {.wrapper = GetParam().wrapper});
        if (!started.has_value() || started->status != 0) {
            GTEST_SKIP() << "the loader itself fails under this injection (a dynamic build)";
        }
    }
    recordings("tree", 1000);
    for (int run = 0; run < 5; ++run) {
        expect_long_run(run_scan({path("tree")}, {.output = testing::output_target::dev_full,
                                                  .wrapper = GetParam().wrapper}),
                        "", "QEVR_scan: write error: No space left on device\n", 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    after_it, scan_write_error_e2e,
    ::testing::Values(write_error_case{"nothing_else_fails", {}},
                      // As on a file system whose closes report errors.
                      write_error_case{"closes_fail",
                                       testing::under_strace({"-e", "inject=close:error=EAGAIN"})}),
    testing::case_name{});

struct close_case {
    const char* what;
    std::vector<std::string> files;  // below the tree
};

class scan_close_once_e2e : public scan_edges_e2e,
                            public ::testing::WithParamInterface<close_case> {};

// Every descriptor the scan opens is closed once: a second close would
// close whatever another thread opened under that number meanwhile.
TEST_P(scan_close_once_e2e, closes_each_descriptor_once) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    std::string rows = heading;
    for (const std::string& below : GetParam().files) {
        rows += ok_row(write(qevrpcm_recording({}), "tree/" + below));
    }
    const std::string log = path("closes.log");
    expect_long_run(run_scan({path("tree")}, {.wrapper = testing::under_strace(
                                                  {"-e", "trace=close,close_range"}, log)}),
                    rows, "", 0);
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("EBADF"), std::string::npos) << line;
    }
}

std::vector<std::string> names_of(const std::string& folder, int count) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names.push_back(folder + std::to_string(1000 + i));
    }
    return names;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(trees, scan_close_once_e2e,
                         ::testing::Values(close_case{"last_a_big_folder", names_of("z/", 1000)},
                                           close_case{"files_then_a_big_folder",
                                                      joined({"a", "b"}, names_of("z/", 1000))},
                                           close_case{"files_alone", names_of("", 100)},
                                           close_case{"small_folders", joined(names_of("a/", 5),
                                                                              names_of("b/", 5))}),
                         testing::case_name{});

}  // namespace
}  // namespace qevr
