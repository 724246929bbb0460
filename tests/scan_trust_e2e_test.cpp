// QEVR_scan on damaged disks and trees that change under it: faults
// injected with strace, trees deeper than any stack, descriptor limits
// lower than its threads want, a FIFO, a link, a socket or a folder
// swapped in for a listed file, a FIFO with a writer waiting, a block
// device, and lists that are not what they seem. Each run's whole
// standard output, standard error and exit status are compared.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

using testing::bytes;
using testing::qevrpcm_recording;
using testing::run_options;
using testing::run_result;
using testing::to_bytes;

using testing::bare_row;
using testing::expect_run;
using testing::heading;
using testing::no_fields;
using testing::ok_row;
using testing::run_scan;

bool can_trace() {
    return !testing::under_valgrind() && ::access("/usr/bin/strace", X_OK) == 0;
}

// strace, injecting faults into the calls on `path` only (by its name or a
// descriptor open on it), whichever thread makes them. LeakSanitizer cannot
// work under a tracer.
std::vector<std::string> traced(const std::string& path, const std::string& injection) {
    return {"/usr/bin/strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-E",
            "ASAN_OPTIONS=detect_leaks=0",
            "-P",
            path,
            "-e",
            "inject=" + injection};
}

// The tool run by a shell that first sets `limits`, such as "ulimit -n 16".
std::vector<std::string> limited(const std::string& limits) {
    return {"/bin/sh", "-c", limits + "; exec \"$0\" \"$@\""};
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Held to one processor, QEVR_scan reads on one thread.
const std::vector<std::string> one_processor{"/usr/bin/taskset", "-c", "0"};

class scan_trust_e2e : public ::testing::Test {
protected:
    std::string write(const bytes& content, const std::string& name) {
        fs::create_directories((dir.path() / name).parent_path());
        return dir.write(name, content).string();
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    testing::temp_dir dir;
};

// A chain of directories named d, each in the one before, with a file f at
// the levels chosen (0 is the root); f sorts after d, so each file's row
// comes after those of the levels below it. Its paths are far longer than
// PATH_MAX, so it is made and removed through descriptors.
class directory_chain {
public:
    directory_chain(fs::path root, std::size_t depth,
                    const std::function<bool(std::size_t)>& has_file)
        : root_(std::move(root)) {
        fs::create_directories(root_);
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string walked = root_.string();
        for (std::size_t level = 0; fd >= 0; ++level) {
            if (has_file(level)) {
                const bytes content = qevrpcm_recording({.comment = comment(level)});
                const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (file < 0 || ::write(file, content.data(), content.size()) < 0) {
                    throw std::runtime_error("cannot write a file of the chain");
                }
                ::close(file);
                rows_.insert(rows_.begin(), ok_row(walked + "/f", comment(level)));
            }
            if (level == depth) {
                ::close(fd);
                break;
            }
            const int below = ::mkdirat(fd, "d", 0755) == 0
                                  ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : -1;
            ::close(fd);
            fd = below;
            walked += "/d";
        }
    }
    directory_chain(const directory_chain&) = delete;
    directory_chain& operator=(const directory_chain&) = delete;

    // Each level below the root moved up in turn, so no path grows long.
    ~directory_chain() {
        const fs::path top = root_ / "d";
        const fs::path next = root_ / "next";
        std::error_code ignored;
        for (bool deeper = true; deeper;) {
            ::unlink((top / "f").c_str());
            deeper = ::rename((top / "d").c_str(), next.c_str()) == 0;
            if (::rmdir(top.c_str()) != 0 && errno == ENOTEMPTY) {
                fs::remove_all(top, ignored);  // it holds more than f, and no long path
            }
            deeper = deeper && ::rename(next.c_str(), top.c_str()) == 0;
        }
    }

    static std::string comment(std::size_t level) { return "level " + std::to_string(level); }

    // The rows of a walk from the root, the deepest first.
    [[nodiscard]] std::string rows() const {
        std::string all;
        for (const std::string& row : rows_) {
            all += row;
        }
        return all;
    }

private:
    fs::path root_;
    std::vector<std::string> rows_;
};

TEST_F(scan_trust_e2e, walks_a_tree_deeper_than_its_stack_could_recurse) {
    if (testing::under_valgrind()) {
        GTEST_SKIP() << "valgrind runs its client on a stack of its own making";
    }
    // 20,000 levels with 256 KiB of stack: some 13 bytes a level, had the
    // walk recursed.
    const std::set<std::size_t> levels{0, 1, 9999, 19999, 20000};
    const directory_chain chain(path("deep"), 20000,
                                [&](std::size_t level) { return levels.contains(level); });
    expect_run(run_scan({path("deep")}, {.wrapper = limited("ulimit -s 256")}),
               heading + chain.rows(), "", 0);
}

// With too little memory for a folder's listing, QEVR_scan keeps the rows
// it has found, whole, says why it stopped, and fails. The limit is the
// least that a small folder's scan takes, and one MiB more: the folder
// after it lists 4 MiB of names.
TEST_F(scan_trust_e2e, keeps_whole_rows_and_says_so_when_memory_runs_out) {
    if (testing::under_valgrind() || testing::under_emulator() || testing::sanitized ||
        ::access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/prlimit, natively, without a sanitizer or valgrind";
    }
    std::string small_rows;
    for (const char* name : {"1", "2", "3"}) {
        small_rows += ok_row(write(qevrpcm_recording({}), std::string("tree/a/") + name));
    }
    fs::create_directories(path("tree/z"));
    for (int i = 0; i < 20000; ++i) {
        std::string name(200, 'n');
        name += std::to_string(i);
        std::ofstream(path("tree/z/" + name)).put('x');
    }
    const auto under = [](long limit_bytes) {
        return std::vector<std::string>{"/usr/bin/prlimit", "--as=" + std::to_string(limit_bytes)};
    };
    constexpr long mib = 1L << 20;
    long enough = 0;
    for (long limit = 2 * mib; limit <= 256 * mib && enough == 0; limit += mib) {
        const auto small = run_scan({"--io=threads", path("tree/a")}, {.wrapper = under(limit)});
        if (small && small->status == 0) {
            enough = limit;
        }
    }
    ASSERT_NE(enough, 0) << "no limit up to 256 MiB lets QEVR_scan read three files";
    // The walk may list the big folder before the small one's rows are
    // handed over: those already written are whole, and come first.
    const auto result = run_scan({"--io=threads", path("tree")}, {.wrapper = under(enough + mib)});
    ASSERT_TRUE(result.has_value());
    const std::string rows = heading + small_rows;
    EXPECT_EQ(rows.substr(0, result->out.size()), result->out);
    EXPECT_TRUE(result->out.empty() || result->out.back() == '\n');
    EXPECT_EQ(result->err, "QEVR_scan: memory exhausted\n");
    EXPECT_EQ(result->status, 2);
}

// Rows go out in writes that end on a row's end: output cut short ends
// between rows, and a cut comment never passes for a whole row. strace
// counts what each write of standard output took.
TEST_F(scan_trust_e2e, writes_standard_output_in_whole_rows) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    // Rows of some 300 bytes, of different lengths, over many buffers.
    for (int i = 0; i < 2000; ++i) {
        // Appended, not added: g++ 12 at -O3 takes "tree/f" + a number's
        // text for an overlapping copy (-Wrestrict).
        std::string name = "tree/f";
        name.append(std::to_string(10000 + i));
        write(qevrpcm_recording({.comment = std::string(static_cast<std::size_t>(i % 250), 'c')}),
              name);
    }
    const std::string log = path("writes.log");
    const auto result = run_scan(
        {path("tree")},
        {.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0",
                     "-e", "trace=write", "-e", "signal=none"}});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, 0) << result->err;
    ASSERT_GT(result->out.size(), 4U * 65536U);
    std::ifstream lines(log);
    std::size_t written = 0;
    std::size_t writes = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find("write(1, ");
        const std::size_t equals = line.rfind(") = ");
        if (call == std::string::npos || equals == std::string::npos) {
            continue;
        }
        written += std::stoul(line.substr(equals + 4));
        ++writes;
        ASSERT_LE(written, result->out.size());
        EXPECT_EQ(result->out[written - 1], '\n') << "write " << writes << " ends inside a row";
    }
    EXPECT_EQ(written, result->out.size());
    EXPECT_GT(writes, 4U);
}

// A standard output left non-blocking, as a shell's job control or a
// parent process may leave a pipe, with a reader that comes late: a write
// that finds the pipe full is waited on, not taken for a failure.
TEST_F(scan_trust_e2e, waits_for_room_on_a_non_blocking_standard_output) {
    if (testing::under_valgrind() || ::access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/python3, and a run not under valgrind";
    }
    std::string expected = heading;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "tree/f";
        name.append(std::to_string(10000 + i));
        expected += ok_row(write(qevrpcm_recording({.comment = std::string(200, 'c')}), name),
                           std::string(200, 'c'));
    }
    // The scan writes into a non-blocking pipe that is read half a second
    // after it starts, and copied on to the test's own pipe.
    const std::string relay =
        "import fcntl, os, subprocess, sys, time\n"
        "read_end, write_end = os.pipe()\n"
        "fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | "
        "os.O_NONBLOCK)\n"
        "scan = subprocess.Popen(sys.argv[1:], stdout=write_end)\n"
        "os.close(write_end)\n"
        "time.sleep(0.5)\n"
        "while chunk := os.read(read_end, 65536):\n"
        "    sys.stdout.buffer.write(chunk)\n"
        "sys.exit(scan.wait())\n";
    expect_run(run_scan({path("tree")}, {.wrapper = {"/usr/bin/python3", "-c", relay}}), expected,
               "", 0);
}

// Folders smaller than an io_uring batch (5 files), as large (64) and
// larger (100), more of them than a window of the walk's look-ahead holds
// (256 folders) and more files (1,024), a level below the top, beside a
// file. Its rows, each with its own comment, in the walk's order.
class many_folders {
public:
    explicit many_folders(const std::function<std::string(const std::string&)>& write) {
        const auto add = [&](const std::string& folder, int files) {
            std::string rows;
            for (int i = 0; i < files; ++i) {
                char name[4];
                std::snprintf(name, sizeof name, files > 10 ? "%02d" : "%d", i);
                const std::string below = folder + "/" + name;
                rows += ok_row(write(below), below);
            }
            folders_.emplace_back(folder, rows);
        };
        char name[16];
        for (int i = 0; i < 270; ++i) {
            std::snprintf(name, sizeof name, "a%03d", i);
            add(name, 5);
        }
        for (int i = 0; i < 30; ++i) {
            std::snprintf(name, sizeof name, "b%02d", i);
            add(name, 64);
        }
        for (int i = 0; i < 10; ++i) {
            std::snprintf(name, sizeof name, "c/d%d", i);
            add(name, 100);
        }
        last_ = ok_row(write("e"), "e");
    }

    // With the rows of `folder` replaced by what `instead` makes of them.
    [[nodiscard]] std::string rows(
        const std::string& folder = "",
        const std::function<std::string(const std::string&)>& instead = {}) const {
        std::string all;
        for (const auto& [name, rows] : folders_) {
            all += name == folder ? instead(rows) : rows;
        }
        return all + last_;
    }

private:
    std::vector<std::pair<std::string, std::string>> folders_;
    std::string last_;
};

struct wrapped_run {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> wrapper;
};

// Whatever reads the files, however many threads, and however many
// descriptors the look-ahead may hold, the rows are those of one folder
// read after another.
TEST_F(scan_trust_e2e, reads_many_folders_together_as_one_after_another) {
    const many_folders tree([this](const std::string& below) {
        return write(qevrpcm_recording({.comment = below}), "tree/" + below);
    });
    const std::string expected = heading + tree.rows();
    std::vector<wrapped_run> runs{
        {"default", {"--io=auto"}, {}},
        {"threads", {"--io=threads"}, {}},
        {"one processor", {"--io=auto"}, one_processor},
        // Too few descriptors for io_uring beside the look-ahead.
        {"nine folders a window", {"--io=auto"}, limited("ulimit -n 100")},
        {"no look-ahead", {"--io=auto"}, limited("ulimit -n 80")},
    };
    if (testing::uring_usable()) {
        runs.push_back({"uring", {"--io=uring"}, {}});
        runs.push_back({"uring on one processor", {"--io=uring"}, one_processor});
    }
    for (const wrapped_run& run : runs) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> args = run.options;
        args.push_back(path("tree"));
        expect_run(run_scan(args, {.wrapper = run.wrapper}), expected, "", 0);
    }
}

// From a cold cache the walk reads ahead the directories it is about to
// enter, holds larger windows, hands its opens to the kernel's workers and
// reads on more threads where the descriptors leave room: the rows are
// those of a warm scan on threads, whatever the engine and the limits. A
// folder of 3,100 files listed from the disk has the cache judged cold
// at once, and the root holds more folders than are asked to be read ahead
// at once; the tree lies on a file system mounted anew before each run.
TEST_F(scan_trust_e2e, reads_a_tree_from_a_cold_cache_as_from_a_warm_one) {
    if (testing::under_valgrind() || testing::under_emulator()) {
        GTEST_SKIP() << "valgrind and an emulator read too slowly for a tree this size";
    }
    testing::ext2_mount cold(dir.path(), testing::entry_types::listed, "32M");
    if (!cold.mounted()) {
        GTEST_SKIP() << "cannot loop-mount an ext2 image here (needs root, mkfs.ext2)";
    }
    const auto add = [this](const std::string& below) {
        write(qevrpcm_recording({.comment = below}), "mnt/tree/" + below);
    };
    char name[16];
    for (int i = 0; i < 3100; ++i) {
        std::snprintf(name, sizeof name, "big/%04d", i);
        add(name);
    }
    // More folders than are asked to be read ahead at once.
    for (int folder = 0; folder < 1100; ++folder) {
        for (int i = 0; i < 2; ++i) {
            std::snprintf(name, sizeof name, "s%04d/%d", folder, i);
            add(name);
        }
        if (folder % 100 == 0) {
            std::snprintf(name, sizeof name, "s%04d/z/in", folder);
            add(name);
        }
    }
    const std::string tree = path("mnt/tree");
    const auto warm = run_scan({"--io=threads", tree});
    ASSERT_TRUE(warm.has_value());
    ASSERT_EQ(warm->status, 0) << warm->err;
    std::vector<wrapped_run> runs{
        {"default", {"--io=auto"}, {}},
        {"threads", {"--io=threads"}, {}},
        {"one processor", {"--io=auto"}, one_processor},
        // Room for the look-ahead and io_uring, none for more threads.
        {"no room for more threads", {"--io=auto"}, limited("ulimit -n 1000")},
    };
    if (testing::uring_usable()) {
        runs.push_back({"uring", {"--io=uring"}, {}});
    }
    for (const wrapped_run& run : runs) {
        SCOPED_TRACE(run.what);
        ASSERT_TRUE(cold.remount());
        std::vector<std::string> args = run.options;
        args.push_back(tree);
        expect_run(run_scan(args, {.wrapper = run.wrapper}), warm->out, "", 0);
    }
}

// A folder whose listing fails once later folders are listed ahead keeps
// its place: its list_failed row comes where its rows would.
TEST_F(scan_trust_e2e, gives_a_folder_that_fails_to_list_its_place_among_folders_read_ahead) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const many_folders tree([this](const std::string& below) {
        return write(qevrpcm_recording({.comment = below}), "tree/" + below);
    });
    // Not const: each lambda gives a copy of it.
    std::string failed = bare_row(path("tree/b07"), "list_failed", {}, "EIO");
    const std::string at_once = tree.rows("b07", [&failed](const std::string&) { return failed; });
    const std::string part_way =
        tree.rows("b07", [&failed](const std::string& rows) { return rows + failed; });
    for (const auto& [when, rows] : {std::pair{"1", at_once}, std::pair{"2", part_way}}) {
        SCOPED_TRACE(std::string("getdents64 fails on call ") + when);
        expect_run(run_scan({"--io=auto", path("tree")},
                            {.wrapper = traced(path("tree/b07"),
                                               std::string("getdents64:error=EIO:when=") + when)}),
                   heading + rows, "", 1);
    }
    // Out of descriptors while the files before it are read, it is opened
    // again once they are. The opens in the tree's folder itself: the tree
    // as given, a000 to a269, then b00 to b07, the 279th.
    expect_run(run_scan({"--io=auto", path("tree")},
                        {.wrapper = traced(path("tree"), "openat:error=EMFILE:when=279")}),
               heading + tree.rows(), "", 0);
}

struct limit_case {
    const char* what;
    std::string limits;
};

class scan_limit_e2e : public scan_trust_e2e, public ::testing::WithParamInterface<limit_case> {};

// A chain of 1,000 levels with a file on each, 500 more files 8 levels down
// (enough to be read on threads), each row different: walked, and listed.
TEST_P(scan_limit_e2e, gives_every_row_on_any_number_of_threads) {
    if (testing::under_valgrind()) {
        GTEST_SKIP() << "valgrind keeps descriptors of its own below a low limit";
    }
    const directory_chain chain(path("tree"), 1000, [](std::size_t) { return true; });
    std::string deep = path("tree");
    for (int level = 0; level < 8; ++level) {
        deep += "/d";
    }
    std::string wide_rows;
    std::string wide_list;
    for (int i = 0; i < 500; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "e%03d", i);
        const bytes content = qevrpcm_recording({.comment = name});
        const int file = ::open((deep + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(file);
        wide_rows += ok_row(deep + "/" + name, name);
        wide_list += deep + "/" + name + '\0';
    }
    std::string expected = chain.rows();
    const std::string level_8_file = ok_row(deep + "/f", directory_chain::comment(8));
    expected.insert(expected.find(level_8_file), wide_rows);
    const auto wrapper = limited(GetParam().limits);
    // io_uring's batches want more descriptors than any of these limits
    // leaves: asked for by name, it is not available, and the default reads
    // on threads.
    expect_run(run_scan({"--io=uring", path("tree")}, {.wrapper = wrapper}), "",
               "QEVR_scan: io_uring is not available\n", 2);
    expect_run(run_scan({"--io=auto", path("tree")}, {.wrapper = wrapper}), heading + expected, "",
               0);
    expect_run(run_scan({"--io=auto", path("tree")}, {.wrapper = joined(wrapper, one_processor)}),
               heading + expected, "", 0);
    // Paths as given are read on threads too, with the list open besides.
    expect_run(run_scan({"--io=auto", "--files0-from=" + write(to_bytes(wide_list), "list")},
                        {.wrapper = wrapper}),
               heading + wide_rows, "", 0);
}

INSTANTIATE_TEST_SUITE_P(
    descriptors, scan_limit_e2e,
    ::testing::Values(
        limit_case{"sixteen", "ulimit -n 16"}, limit_case{"thirteen", "ulimit -n 13"},
        // Fewer free than the threads want: they run short, not the rows.
        limit_case{"thirteen_four_taken", "ulimit -n 13; exec 3</dev/null 4<&3 5<&3 6<&3"},
        // So few that even alone a file finds none free until directories
        // are let go.
        limit_case{"thirteen_six_taken", "ulimit -n 13; exec 3</dev/null 4<&3 5<&3 6<&3 7<&3 8<&3"},
        // Enough for the walk to list ahead, a few folders a window.
        limit_case{"hundred", "ulimit -n 100"}, limit_case{"three_hundred", "ulimit -n 300"}),
    testing::case_name{});

// A row of a tree's walk: an ok row, or a row without a header.
struct walked_row {
    std::string below;  // the path below the tree
    std::string status;
    std::optional<std::uint64_t> size;
    std::string error;
};

struct fault_case {
    const char* what;
    std::string traced;  // the path faults are injected on, below the tree
    std::string injection;
    std::vector<walked_row> rows;
    // An open or a read through io_uring is no system call of its own for
    // strace to fail, so a failing one is tried on threads.
    std::string engine;
    std::vector<std::string> more{};  // recordings below the tree besides /a, /sub/b and /z
    int status = 1;
};

class scan_fault_e2e : public scan_trust_e2e, public ::testing::WithParamInterface<fault_case> {};

TEST_P(scan_fault_e2e, gives_a_row_for_each_failure) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    write(qevrpcm_recording({}), "tree/a");
    write(qevrpcm_recording({}), "tree/sub/b");
    write(qevrpcm_recording({}), "tree/z");
    for (const std::string& below : GetParam().more) {
        write(qevrpcm_recording({}), "tree" + below);
    }
    std::string expected = heading;
    for (const walked_row& row : GetParam().rows) {
        const std::string at = path("tree" + row.below);
        expected += row.status == "ok" ? ok_row(at) : bare_row(at, row.status, row.size, row.error);
    }
    const auto result = run_scan(
        GetParam().engine.empty() ? std::vector<std::string>{path("tree")}
                                  : std::vector<std::string>{GetParam().engine, path("tree")},
        {.wrapper = traced(path("tree" + GetParam().traced), GetParam().injection)});
    expect_run(result, expected, "", GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    faults, scan_fault_e2e,
    ::testing::Values(
        fault_case{"listing_fails_at_once",
                   "",
                   "getdents64:error=EIO:when=1",
                   {{"", "list_failed", {}, "EIO"}},
                   ""},
        // The first read gave every entry; the one that would have said so
        // fails.
        fault_case{"listing_fails_part_way",
                   "",
                   "getdents64:error=EIO:when=2",
                   {{"/a", "ok", {}, ""},
                    {"/sub/b", "ok", {}, ""},
                    {"/z", "ok", {}, ""},
                    {"", "list_failed", {}, "EIO"}},
                   ""},
        fault_case{"subdirectory_listing_fails",
                   "/sub",
                   "getdents64:error=EIO:when=1",
                   {{"/a", "ok", {}, ""}, {"/sub", "list_failed", {}, "EIO"}, {"/z", "ok", {}, ""}},
                   ""},
        fault_case{
            "subdirectory_listing_fails_otherwise",
            "/sub",
            "getdents64:error=ENOMEM:when=1",
            {{"/a", "ok", {}, ""}, {"/sub", "list_failed", {}, "ENOMEM"}, {"/z", "ok", {}, ""}},
            ""},
        // The file was measured before its read failed.
        fault_case{
            "read_fails",
            "/sub/b",
            "read:error=EIO",
            {{"/a", "ok", {}, ""}, {"/sub/b", "read_failed", 318, "EIO"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        fault_case{
            "fstat_fails",
            "/sub/b",
            "%fstat:error=EIO",
            {{"/a", "ok", {}, ""}, {"/sub/b", "read_failed", {}, "EIO"}, {"/z", "ok", {}, ""}},
            ""},
        // Tried again alone, a file that still finds no descriptor free
        // says so. The opens of a folder's files are traced through the
        // folder's descriptor they are made in.
        fault_case{
            "no_descriptor_free",
            "/sub",
            "openat:error=EMFILE",
            {{"/a", "ok", {}, ""}, {"/sub/b", "open_failed", {}, "EMFILE"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        fault_case{
            "open_forbidden",
            "/sub",
            "openat:error=EACCES",
            {{"/a", "ok", {}, ""}, {"/sub/b", "open_failed", {}, "EACCES"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        fault_case{
            "open_fails_on_the_disk",
            "/sub",
            "openat:error=EIO",
            {{"/a", "ok", {}, ""}, {"/sub/b", "open_failed", {}, "EIO"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        // Refused every time: after a few retries, the row says why.
        fault_case{
            "read_interrupted_every_time",
            "/sub/b",
            "read:error=EINTR",
            {{"/a", "ok", {}, ""}, {"/sub/b", "read_failed", 318, "EINTR"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        fault_case{
            "read_refused_for_now_every_time",
            "/sub/b",
            "read:error=EAGAIN",
            {{"/a", "ok", {}, ""}, {"/sub/b", "read_failed", 318, "EAGAIN"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        fault_case{
            "listing_interrupted_every_time",
            "/sub",
            "getdents64:error=EINTR",
            {{"/a", "ok", {}, ""}, {"/sub", "list_failed", {}, "EINTR"}, {"/z", "ok", {}, ""}},
            ""},
        fault_case{
            "open_interrupted_every_time",
            "/sub",
            "openat:error=EINTR",
            {{"/a", "ok", {}, ""}, {"/sub/b", "open_failed", {}, "EINTR"}, {"/z", "ok", {}, ""}},
            "--io=threads"},
        // Refused once for the moment, an open is made again, on either
        // engine, and the file gets its own row.
        fault_case{"open_interrupted_once",
                   "/sub",
                   "openat:error=EINTR:when=1",
                   {{"/a", "ok", {}, ""}, {"/sub/b", "ok", {}, ""}, {"/z", "ok", {}, ""}},
                   "",
                   {},
                   0},
        fault_case{"open_refused_for_now_once",
                   "/sub",
                   "openat:error=EAGAIN:when=1",
                   {{"/a", "ok", {}, ""}, {"/sub/b", "ok", {}, ""}, {"/z", "ok", {}, ""}},
                   "",
                   {},
                   0},
        fault_case{"open_short_of_memory_three_times",
                   "/sub",
                   "openat:error=ENOMEM:when=1..3",
                   {{"/a", "ok", {}, ""}, {"/sub/b", "ok", {}, ""}, {"/z", "ok", {}, ""}},
                   "",
                   {},
                   0},
        // The system's table of open files is full for a moment: as when
        // the process holds too many, the open is made again.
        fault_case{"file_open_finds_the_system_table_full",
                   "/sub",
                   "openat:error=ENFILE:when=1",
                   {{"/a", "ok", {}, ""}, {"/sub/b", "ok", {}, ""}, {"/z", "ok", {}, ""}},
                   "--io=threads",
                   {},
                   0},
        // Three folders deep, one can be let go of to open the fourth.
        fault_case{"folder_open_finds_the_system_table_full",
                   "/sub/d",
                   "openat:error=ENFILE:when=1",
                   {{"/a", "ok", {}, ""},
                    {"/sub/b", "ok", {}, ""},
                    {"/sub/d/d/c", "ok", {}, ""},
                    {"/z", "ok", {}, ""}},
                   "",
                   {"/sub/d/d/c"},
                   0},
        // The process holds too many: one is let go of, as for the system.
        fault_case{"folder_open_finds_no_descriptor_free",
                   "/sub/d",
                   "openat:error=EMFILE:when=1",
                   {{"/a", "ok", {}, ""},
                    {"/sub/b", "ok", {}, ""},
                    {"/sub/d/d/c", "ok", {}, ""},
                    {"/z", "ok", {}, ""}},
                   "",
                   {"/sub/d/d/c"},
                   0},
        // Tried again alone, x still finds none free until a folder above
        // it is let go of.
        fault_case{"file_finds_a_descriptor_once_a_folder_is_let_go",
                   "/sub/d/d",
                   "openat:error=EMFILE:when=1..2",
                   {{"/a", "ok", {}, ""},
                    {"/sub/b", "ok", {}, ""},
                    {"/sub/d/d/x", "ok", {}, ""},
                    {"/z", "ok", {}, ""}},
                   "--io=threads",
                   {"/sub/d/d/x"},
                   0},
        // In the run and alone, b finds no descriptor free, and the walk
        // holds no folder but the root and the one it reads, which it
        // keeps: c, read from that folder after b, opens.
        fault_case{"file_finds_no_descriptor_with_no_folder_to_let_go",
                   "/sub",
                   "openat:error=EMFILE:when=1..2",
                   {{"/a", "ok", {}, ""},
                    {"/sub/b", "open_failed", {}, "EMFILE"},
                    {"/sub/c", "ok", {}, ""},
                    {"/z", "ok", {}, ""}},
                   "--io=threads",
                   {"/sub/c"}}),
    testing::case_name{});

struct type_case {
    const char* what;
    std::string error;
    std::vector<std::string> rows;  // after those of the files
    int status;
    // Files after 3, with names long enough that the listing takes several
    // reads: the entry whose type was not learnt is in the first.
    std::size_t more = 0;
    // When set, the listing's second read fails with it, as it does once
    // the folder is removed.
    std::string listing_error;
};

class scan_type_e2e : public scan_trust_e2e, public ::testing::WithParamInterface<type_case> {};

TEST_P(scan_type_e2e, tells_an_entry_gone_from_one_whose_type_was_not_learnt) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const testing::ext2_mount ext2(dir.path());
    if (!ext2.mounted()) {
        GTEST_SKIP()
            << "cannot loop-mount an ext2 image here (needs root, mkfs.ext2, a loop device)";
    }
    const fs::path folder = ext2.path() / "d";
    fs::create_directory(folder);
    std::vector<std::string> names{"1", "2", "3"};
    for (std::size_t i = 0; i < GetParam().more; ++i) {
        names.push_back(std::string(250, 'm') + std::to_string(100 + i));
    }
    for (const std::string& name : names) {
        dir.write((folder / name).lexically_relative(dir.path()).string(), qevrpcm_recording({}));
    }
    // The walk from the mount point opens the folder by its name, with no
    // fstat of it: its entries' are the only ones traced, and the second
    // fails.
    auto wrapper = traced(folder.string(), "%fstat:error=" + GetParam().error + ":when=2");
    if (!GetParam().listing_error.empty()) {
        wrapper.insert(wrapper.end(),
                       {"-e", "inject=getdents64:error=" + GetParam().listing_error + ":when=2"});
    }
    const auto result = run_scan({ext2.path().string()}, {.wrapper = wrapper});
    std::string expected = heading;
    for (const std::string& name : names) {
        expected += name == "2" ? "" : ok_row((folder / name).string());
    }
    for (const std::string& status : GetParam().rows) {
        expected += bare_row(folder.string(), status, {}, GetParam().error);
    }
    expect_run(result, expected, "", GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    entry_types, scan_type_e2e,
    ::testing::Values(
        type_case{.what = "gone", .error = "ENOENT", .status = 0},
        type_case{.what = "unreadable", .error = "EIO", .rows = {"list_failed"}, .status = 1},
        type_case{.what = "unreadable_in_a_long_listing",
                  .error = "EIO",
                  .rows = {"list_failed"},
                  .status = 1,
                  .more = 300},
        // The folder is gone by the listing's second read; a type was lost in the first.
        type_case{.what = "unreadable_then_folder_gone",
                  .error = "EIO",
                  .rows = {"list_failed"},
                  .status = 1,
                  .listing_error = "ENOENT"}),
    testing::case_name{});

// An image attached as a block device, and detached at the end.
class loop_device {
public:
    explicit loop_device(const std::string& image) {
        if (::geteuid() != 0) {
            return;
        }
        const std::optional<std::string> shown = testing::host_output(
            "PATH=$PATH:/usr/sbin:/sbin losetup --find --show '" + image + "' 2>/dev/null");
        if (shown && shown->ends_with('\n')) {
            path_ = shown->substr(0, shown->size() - 1);
        }
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    ~loop_device() {
        if (!path_.empty()) {
            static_cast<void>(
                std::system(("PATH=$PATH:/usr/sbin:/sbin losetup -d '" + path_ + "'").c_str()));
        }
    }

    // Empty when none could be attached.
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// fstat gives a block device no size; it is asked for one only where the
// layout needs it, for an ADPCM header's data length.
TEST_F(scan_trust_e2e, asks_a_block_device_its_size_only_for_an_adpcm_header) {
    bytes padded = qevrpcm_recording({});
    padded.resize(4096, 0);
    const loop_device qevrpcm(write(padded, "qevrpcm.img"));
    const loop_device adpcm(write(testing::adpcm_file('2', 8000, 4086), "adpcm.img"));
    if (qevrpcm.path().empty() || adpcm.path().empty()) {
        GTEST_SKIP() << "cannot attach an image as a loop device here (needs root and losetup)";
    }
    expect_run(run_scan({qevrpcm.path(), adpcm.path()}),
               heading + qevrpcm.path() + "\tok\tQEVRPCM4-FDC\t5\t2\t300\t\t0\t60000\t\t\t\n" +
                   adpcm.path() + "\tok\tADPCM2\t8000\t1\t4086\t4096\t0\t2043\t\t\t\n",
               "", 0);
}

// The first read of a folder's listing returns half a second late, which
// leaves time to change the tree once the entries are read and before the
// walk goes on with them.
const std::string wait_after_listing = "getdents64:delay_exit=500000:when=1";

// Waits, on a thread of its own, for the first read of a folder's listing,
// then runs `act`.
class on_listing {
public:
    on_listing(const std::string& folder, std::function<void()> act) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, folder.c_str(), IN_ACCESS) < 0) {
            return;
        }
        watcher_ = std::thread([this, act = std::move(act)] {
            pollfd event{.fd = inotify_, .events = POLLIN, .revents = 0};
            if (::poll(&event, 1, 20000) == 1) {
                act();
                acted_ = true;
            }
        });
    }
    on_listing(const on_listing&) = delete;
    on_listing& operator=(const on_listing&) = delete;
    ~on_listing() {
        finish();
        if (inotify_ >= 0) {
            ::close(inotify_);
        }
    }

    [[nodiscard]] bool watching() const { return watcher_.joinable(); }
    // Waits for the thread; true when it acted.
    bool finish() {
        if (watcher_.joinable()) {
            watcher_.join();
        }
        return acted_;
    }

private:
    int inotify_ = -1;
    std::atomic<bool> acted_{false};
    std::thread watcher_;
};

TEST_F(scan_trust_e2e, skips_a_fifo_swapped_in_for_a_listed_file) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const std::string other = write(qevrpcm_recording({}), "swap/other");
    write(qevrpcm_recording({}), "swap/victim");
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const bytes meant = qevrpcm_recording({.comment = "DATA MEANT FOR ANOTHER READER"});
    ASSERT_EQ(::write(writer, meant.data(), meant.size()), static_cast<ssize_t>(meant.size()));
    on_listing swap(path("swap"), [&] { ::rename(fifo.c_str(), path("swap/victim").c_str()); });
    ASSERT_TRUE(swap.watching());
    const auto result =
        run_scan({path("swap")}, {.wrapper = traced(path("swap"), wait_after_listing)});
    ASSERT_TRUE(swap.finish()) << "the listing was never read";
    expect_run(result, heading + ok_row(other), "", 0);
    bytes left(meant.size() + 1);
    EXPECT_EQ(::read(writer, left.data(), left.size()), static_cast<ssize_t>(meant.size()))
        << "the FIFO's reader would not find what was meant for it";
    ::close(writer);
}

void make_socket(const std::string& at, const std::string& /*other*/) {
    testing::make_socket(at);
}

void make_link(const std::string& at, const std::string& other) {
    fs::create_symlink(other, at);
}

void make_folder(const std::string& at, const std::string& other) {
    fs::create_directory(at);
    fs::copy_file(other, at + "/inside");
}

struct stand_in_case {
    const char* what;
    // Makes, at `at`, what takes the place of a listed file; `other` is a
    // recording beside that file.
    void (*make)(const std::string& at, const std::string& other);
};

class scan_stand_in_e2e : public scan_trust_e2e,
                          public ::testing::WithParamInterface<stand_in_case> {};

// What the walk would have skipped, had it listed the folder a moment
// later, is skipped when it takes a listed file's place; so is a folder,
// which the walk does not go into either.
TEST_P(scan_stand_in_e2e, skips_what_took_the_place_of_a_listed_file) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const std::string other = write(qevrpcm_recording({}), "swap/other");
    write(qevrpcm_recording({}), "swap/victim");
    const std::string stand_in = path("stand_in");
    GetParam().make(stand_in, other);
    // A folder cannot be renamed over a file: the file goes first.
    on_listing swap(path("swap"), [&] {
        ::unlink(path("swap/victim").c_str());
        ::rename(stand_in.c_str(), path("swap/victim").c_str());
    });
    ASSERT_TRUE(swap.watching());
    const auto result =
        run_scan({path("swap")}, {.wrapper = traced(path("swap"), wait_after_listing)});
    ASSERT_TRUE(swap.finish()) << "the listing was never read";
    expect_run(result, heading + ok_row(other), "", 0);
}

INSTANTIATE_TEST_SUITE_P(stand_ins, scan_stand_in_e2e,
                         // The link leads to a recording, and is not followed; the
                         // folder holds one, and is not walked.
                         ::testing::Values(stand_in_case{"link", make_link},
                                           stand_in_case{"socket", make_socket},
                                           stand_in_case{"folder", make_folder}),
                         testing::case_name{});

struct move_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> moves;  // below the tree, once it is deep
    std::vector<std::string> rows;  // levels with an ok row, or "open_failed LEVEL"
    int status;
    std::string error;  // of the open_failed rows
};

class scan_move_e2e : public scan_trust_e2e, public ::testing::WithParamInterface<move_case> {};

// Six levels under a limit that lets the walk hold four directories: the
// first two below the root are let go while it reads the deepest, and
// directories are moved then. Each file's comment names its level, so a
// walk led astray would show it.
TEST_P(scan_move_e2e, takes_a_directory_back_only_where_it_left_it) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const directory_chain chain(path("tree"), 5, [](std::size_t) { return true; });
    const std::string deepest = path("tree/d/d/d/d/d");
    on_listing mover(deepest, [&] {
        for (const auto& [from, to] : GetParam().moves) {
            ::rename(path("tree" + from).c_str(), path("tree" + to).c_str());
        }
    });
    ASSERT_TRUE(mover.watching());
    // Too few descriptors for io_uring: the default reads on threads.
    const auto result =
        run_scan({"--io=auto", path("tree")},
                 {.wrapper = joined(traced(deepest, wait_after_listing), limited("ulimit -n 13"))});
    ASSERT_TRUE(mover.finish()) << "the deepest listing was never read";
    std::string expected = heading;
    for (const std::string& row : GetParam().rows) {
        const bool failed = row.starts_with("open_failed ");
        const std::size_t level = std::stoul(failed ? row.substr(12) : row);
        std::string at = path("tree");
        for (std::size_t i = 0; i < level; ++i) {
            at += "/d";
        }
        expected += failed ? bare_row(at, "open_failed", {}, GetParam().error)
                           : ok_row(at + "/f", directory_chain::comment(level));
    }
    expect_run(result, expected, "", GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    renames, scan_move_e2e,
    ::testing::Values(
        // ".." from level 3 leads to the root now; the names lead to level 2.
        move_case{"moved_out", {{"/d/d/d", "/away"}}, {"5", "4", "3", "2", "1", "0"}, 0, ""},
        // Nor do the names lead there: level 2 has gone, its files with it.
        move_case{"moved_out_and_renamed",
                  {{"/d/d/d", "/away"}, {"/d/d", "/d/e"}},
                  {"5", "4", "3", "open_failed 2", "1", "0"},
                  1,
                  "ENOENT"},
        // Level 3 stands where level 2 was: its name leads to a directory,
        // but not to level 2, whose file is not level 3's: the one walked
        // is stale.
        move_case{"replaced_by_another",
                  {{"/d/d/d", "/away"}, {"/d/d", "/gone"}, {"/away", "/d/d"}},
                  {"5", "4", "3", "open_failed 2", "1", "0"},
                  1,
                  "ESTALE"}),
    testing::case_name{});

// Opens the FIFO for writing after a while, and closes it at once, so that
// a reader left waiting for a writer sees the end; says whether it had to.
class fifo_rescue {
public:
    explicit fifo_rescue(std::string fifo)
        : rescuer_([this, fifo = std::move(fifo)] {
              std::unique_lock<std::mutex> held(lock_);
              if (!finished_.wait_for(held, std::chrono::seconds(10), [this] { return done_; })) {
                  rescued_ = true;
                  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (writer >= 0) {
                      ::close(writer);
                  }
              }
          }) {}
    fifo_rescue(const fifo_rescue&) = delete;
    fifo_rescue& operator=(const fifo_rescue&) = delete;
    ~fifo_rescue() { rescued(); }

    bool rescued() {
        {
            const std::lock_guard<std::mutex> held(lock_);
            done_ = true;
        }
        finished_.notify_one();
        if (rescuer_.joinable()) {
            rescuer_.join();
        }
        return rescued_;
    }

private:
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread rescuer_;
};

TEST_F(scan_trust_e2e, reads_a_fifo_without_a_writer_as_empty) {
    const std::string file = write(qevrpcm_recording({}), "file");
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string list = write(to_bytes(fifo + '\0' + file + '\0'), "list");
    const std::string rows = heading + bare_row(fifo, "not_recognised") + ok_row(file);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{fifo, file}, {"--files0-from=" + list}}) {
        fifo_rescue rescue(fifo);
        const auto result = run_scan(args);
        EXPECT_FALSE(rescue.rescued()) << "QEVR_scan waited for the FIFO's writer";
        expect_run(result, rows, "", 1);
    }
}

void ignore_signal(int /*signal*/) {
}

// A thread that opens a FIFO for writing and so waits there for a reader,
// as a writer does: a reader's open, even one that reads nothing, lets it
// through. SIGUSR1, caught without restarting the call, ends a wait that
// no reader ended.
class waiting_writer {
public:
    explicit waiting_writer(std::string fifo) : fifo_(std::move(fifo)) {
        struct sigaction wake {};
        wake.sa_handler = ignore_signal;
        ::sigaction(SIGUSR1, &wake, &previous_);
        thread_ = std::thread([this] {
            thread_id_ = ::gettid();
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                let_through_ = true;
                ::close(fd);
            }
            done_ = true;
        });
    }
    waiting_writer(const waiting_writer&) = delete;
    waiting_writer& operator=(const waiting_writer&) = delete;
    ~waiting_writer() {
        let_through();
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

    // Whether the thread is seen in its open within a few seconds: /proc
    // names the call a thread waits in, on the machine's own kernel.
    bool waiting() {
        for (int tries = 0; tries < 500; ++tries) {
            std::ifstream call("/proc/self/task/" + std::to_string(thread_id_) + "/syscall");
            long number = -1;
            if (thread_id_ != 0 && call >> number && number == SYS_openat) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Ends the wait; true when a reader's open had let the writer through.
    bool let_through() {
        while (thread_.joinable() && !done_) {
            ::pthread_kill(thread_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return let_through_;
    }

private:
    std::string fifo_;
    struct sigaction previous_ {};
    std::atomic<pid_t> thread_id_{0};
    std::atomic<bool> let_through_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A walk skips a FIFO without opening it: that would let a writer waiting
// for a reader go on, to write to no one.
TEST_F(scan_trust_e2e, leaves_a_writer_waiting_on_a_fifo_it_walks_past) {
    const std::string file = write(qevrpcm_recording({}), "walk/file");
    const std::string fifo = path("walk/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    waiting_writer writer(fifo);
    if (!writer.waiting()) {
        GTEST_SKIP() << "cannot see a thread wait in its open here (no /proc/PID/task/TID/syscall, "
                        "or under an emulator)";
    }
    expect_run(run_scan({path("walk")}), heading + ok_row(file), "", 0);
    EXPECT_FALSE(writer.let_through()) << "the walk opened the FIFO";
}

TEST_F(scan_trust_e2e, does_not_read_a_list_on_standard_input_as_a_file) {
    const std::string file = write(qevrpcm_recording({}), "file");
    const std::string list = file + '\0' + "/dev/stdin" + '\0' + "/proc/self/fd/0" + '\0' + file;
    // Busy being read as the list.
    const std::string rows = heading + ok_row(file) +
                             bare_row("/dev/stdin", "open_failed", {}, "EBUSY") +
                             bare_row("/proc/self/fd/0", "open_failed", {}, "EBUSY") + ok_row(file);
    for (const char* from : {"-", "/dev/stdin"}) {
        testing::slow_pipe pipe(to_bytes(list), 5);
        expect_run(run_scan({std::string("--files0-from=") + from}, {.input = &pipe}), rows, "", 1);
    }
    // A list in a regular file is read afresh through another open, which
    // leaves the list where it was: /dev/stdin is a file like any other.
    const std::string in_file = write(to_bytes(list), "list");
    expect_run(run_scan({"--files0-from=-"}, {.wrapper = limited("exec <'" + in_file + "'")}),
               heading + ok_row(file) + bare_row("/dev/stdin", "not_recognised", list.size()) +
                   bare_row("/proc/self/fd/0", "not_recognised", list.size()) + ok_row(file),
               "", 1);
}

TEST_F(scan_trust_e2e, holds_no_more_of_a_name_than_can_be_opened) {
    const std::string file = write(qevrpcm_recording({}), "file");
    const auto small = run_scan({"--files0-from=" + write(to_bytes(file), "short")});
    ASSERT_TRUE(small.has_value());
    // A name that fits one read of the list, then one of 10 MB with no
    // NUL byte in sight, then the path after each. The list is written in
    // pieces: the tool starts as a copy of this process, and its peak
    // counts what this one held then.
    const std::string list = path("long");
    {
        std::ofstream out(list, std::ios::binary);
        out << std::string(5000, 'm') << '\0' << file << '\0';
        const std::string piece(1U << 16U, 'h');
        for (int i = 0; i < 160; ++i) {
            out << piece;
        }
        out << '\0' << file;
    }
    const auto result = run_scan({"--files0-from=" + list});
    expect_run(result,
               heading + bare_row(std::string(PATH_MAX, 'm'), "open_failed", {}, "ENAMETOOLONG") +
                   ok_row(file) +
                   bare_row(std::string(PATH_MAX, 'h'), "open_failed", {}, "ENAMETOOLONG") +
                   ok_row(file),
               "", 1);
    if (!testing::under_valgrind()) {
        EXPECT_LT(result->peak_kib, small->peak_kib + 2048) << "the name was held whole";
    }
}

TEST_F(scan_trust_e2e, cuts_a_name_at_the_longest_path_wherever_it_lies) {
    const std::string file = write(qevrpcm_recording({}), "file");
    struct name_case {
        std::size_t length;
        std::size_t kept;
    };
    // Each name both first in the list, where it may go on into a later
    // read, and between two paths of one read.
    for (const name_case c : {name_case{PATH_MAX, PATH_MAX}, name_case{PATH_MAX + 1, PATH_MAX},
                              name_case{PATH_MAX + 2, PATH_MAX}}) {
        const std::string name(c.length, 'n');
        std::string list = name;
        list += '\0';
        list += file;
        list += '\0';
        list += name;
        list += '\0';
        list += file;
        const std::string row =
            bare_row(std::string(c.kept, 'n'), "open_failed", {}, "ENAMETOOLONG");
        std::string rows = heading;
        rows += row;
        rows += ok_row(file);
        rows += row;
        rows += ok_row(file);
        expect_run(run_scan({"--files0-from=" + write(to_bytes(list), "names")}), rows, "", 1);
    }
}

// The summary's write fails, as on a failing terminal, and standard error
// still takes the line that says why.
TEST_F(scan_trust_e2e, says_why_the_summary_could_not_be_written) {
    // A sanitizer's runtime makes writes of its own, so the summary's is
    // not the first.
    if (!can_trace() || testing::sanitized) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run without valgrind or a sanitizer";
    }
    const std::string file = write(qevrpcm_recording({}), "file");
    // The summary is the first write: the rows wait in their buffer.
    const std::vector<std::string> first_write_fails =
        testing::under_strace({"-e", "inject=write:error=EIO:when=1"});
    expect_run(run_scan({"--summary", file}, {.wrapper = first_write_fails}),
               heading + ok_row(file), "QEVR_scan: write error: Input/output error\n", 2);
}

TEST_F(scan_trust_e2e, lets_qevr_info_fail_on_a_read_error) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    const std::string file = write(qevrpcm_recording({.comment = "a comment"}), "file");
    // QEVR_info reads the header's first 10 bytes, its other 8, then the
    // comment: a bad sector in any is neither a foreign file, nor zeros,
    // nor an empty comment.
    for (const char* when : {"1", "2", "3"}) {
        SCOPED_TRACE(when);
        const auto result = testing::run_tool(
            {file}, {.wrapper = traced(file, std::string("read:error=EIO:when=") + when)});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->out, "\nFile not found...!!!\n\n");
        EXPECT_EQ(result->status, 5);
    }
}

}  // namespace
}  // namespace qevr
