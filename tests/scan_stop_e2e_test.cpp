// QEVR_scan stopped before its end: by a signal while its rows go to a
// pipe a slow reader empties, by calls the kernel refuses every time they
// are made, and by memory that runs out on another thread than the rows'.
// Whatever stops it, the rows written are whole and are those of a run
// that nothing stopped, up to where it stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/case_name.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/scan_rows.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

using testing::PrintTo;

using testing::engine_under_test;
using testing::qevrpcm_recording;
using testing::run_scan;

bool can_trace() {
    return !testing::under_valgrind() && ::access("/usr/bin/strace", X_OK) == 0;
}

// A run that spins is killed, and fails its test, rather than hanging it.
const std::vector<std::string> bounded{"/usr/bin/timeout", "-s", "KILL", "60"};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// `folders` folders of `files` recordings each: some 75 bytes of rows a
// file.
void write_tree(testing::temp_dir& dir, const std::string& name, int folders, int files) {
    const testing::bytes recording = qevrpcm_recording({});
    for (int folder = 0; folder < folders; ++folder) {
        fs::create_directories(dir.path() / name / ("d" + std::to_string(folder)));
        for (int file = 0; file < files; ++file) {
            dir.write(name + "/d" + std::to_string(folder) + "/f" + std::to_string(file),
                      recording);
        }
    }
}

std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The summary of `rows` rows of the default recording, which plays for a
// minute, after a signal stopped the scan.
std::string interrupted_summary(std::size_t rows) {
    std::ostringstream text;
    text << "QEVR_scan: " << rows << (rows == 1 ? " file" : " files");
    if (rows > 0) {
        text << ": " << rows << " ok";
    }
    text << "; ok files play " << rows / 60 << ':' << (rows % 60 < 10 ? "0" : "") << rows % 60
         << ":00.000; interrupted\n";
    return text.str();
}

// How the run ended: the status it exited with, or the signal that ended it.
struct ending {
    std::optional<int> status;
    std::optional<int> signal;
};

// QEVR_scan started with its rows to a pipe the test reads at its own pace,
// and its standard error to a file.
class running_scan {
public:
    struct options {
        std::vector<std::string> wrapper;
        std::vector<std::string> environment;  // NAME=VALUE, besides the test's own
        bool non_blocking = false;             // the pipe's writing end, as its owner left it
        int pipe_size = 0;                     // 0: the kernel's
        int input = -1;                        // standard input, if not the test's
    };

    running_scan(std::vector<std::string> args, const fs::path& err_file, const options& how)
        : err_file_(err_file) {
        if (const std::string engine = engine_under_test(); !engine.empty()) {
            args.insert(args.begin(), "--io=" + engine);
        }
        std::vector<std::string> words = how.wrapper;
        words.emplace_back(QEVR_SCAN_PATH);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> environment = how.environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment.emplace_back(*variable);
        }
        std::vector<char*> argv = pointers(words);
        std::vector<char*> envp = pointers(environment);
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            return;
        }
        if (how.pipe_size > 0) {
            ::fcntl(ends[1], F_SETPIPE_SZ, how.pipe_size);
        }
        if (how.non_blocking) {
            ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        }
        const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (how.input >= 0) {
                ::dup2(how.input, STDIN_FILENO);
            }
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        ::close(err_fd);
        out_fd_ = ends[0];
    }
    running_scan(const running_scan&) = delete;
    running_scan& operator=(const running_scan&) = delete;
    ~running_scan() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            static_cast<void>(finish());
        }
        if (out_fd_ >= 0) {
            ::close(out_fd_);
        }
    }

    [[nodiscard]] bool started() const { return pid_ > 0 && out_fd_ >= 0; }

    // Reads what the pipe holds, at most `most` bytes, waiting for some;
    // false at its end.
    bool read_some(std::size_t most) {
        std::vector<char> chunk(most);
        for (;;) {
            const ssize_t count = ::read(out_fd_, chunk.data(), chunk.size());
            if (count > 0) {
                out.append(chunk.data(), static_cast<std::size_t>(count));
                return true;
            }
            if (count == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    // Reads `piece` bytes at a time with a pause after each, until `size`
    // bytes have come or the output ends.
    void read_slowly_until(std::size_t size, std::size_t piece, std::chrono::microseconds pause) {
        while (out.size() < size && read_some(piece)) {
            std::this_thread::sleep_for(pause);
        }
    }

    // Waits until the first bytes of output can be read, and reads none.
    void wait_for_output() const {
        pollfd readable{.fd = out_fd_, .events = POLLIN, .revents = 0};
        while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
        }
    }

    void send(int signal) const { ::kill(pid_, signal); }

    // Whether the process still runs, given `grace` to end.
    [[nodiscard]] bool still_runs(std::chrono::milliseconds grace) const {
        std::this_thread::sleep_for(grace);
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Reads what is left, waits for the end and takes standard error.
    ending finish(std::size_t piece = 65536,
                  std::chrono::microseconds pause = std::chrono::microseconds(0)) {
        read_slowly_until(std::string::npos, piece, pause);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        std::ifstream file(err_file_, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (WIFEXITED(raw)) {
            return {.status = WEXITSTATUS(raw), .signal = std::nullopt};
        }
        return {.status = std::nullopt, .signal = WTERMSIG(raw)};
    }

    std::string out;
    std::string err;

private:
    static std::vector<char*> pointers(std::vector<std::string>& words) {
        std::vector<char*> result;
        result.reserve(words.size() + 1);
        for (std::string& word : words) {
            result.push_back(word.data());
        }
        result.push_back(nullptr);
        return result;
    }

    fs::path err_file_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool ended_ = false;
};

class scan_stop_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        // qemu-user takes signals and its guest's threads its own way.
        if (testing::under_emulator()) {
            GTEST_SKIP() << "signals and threads of a run under an emulator";
        }
    }

    // The rows of a run nothing stopped, on the thread engine.
    static std::string rows_unstopped(const std::string& tree) {
        const auto result =
            testing::run_tool({"--io=threads", tree}, {.executable = QEVR_SCAN_PATH});
        return result ? result->out : std::string();
    }

    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    testing::temp_dir dir;
};

struct signal_case {
    const char* what;
    int signal;
    bool non_blocking;  // standard output left non-blocking by its owner
};

class scan_signal_e2e : public scan_stop_e2e, public ::testing::WithParamInterface<signal_case> {};

// Some 440 KB of rows, several times what the pipe and the buffer hold: the
// scan waits for its reader nearly all the time.
TEST_P(scan_signal_e2e, ends_at_a_row_s_end_with_the_signal_s_status) {
    write_tree(dir, "tree", 20, 300);
    const std::string whole = rows_unstopped(path("tree"));
    ASSERT_GT(whole.size(), 400'000U);
    // Early (the heading and a few rows out), while rows are being
    // written, and well on.
    for (const std::size_t read_before :
         {std::size_t{1}, std::size_t{40'000}, std::size_t{150'000}}) {
        SCOPED_TRACE("signal after " + std::to_string(read_before) + " bytes read");
        running_scan scan({"--summary", path("tree")}, path("err"),
                          {.non_blocking = GetParam().non_blocking});
        ASSERT_TRUE(scan.started());
        scan.read_slowly_until(read_before, 4096, std::chrono::microseconds(1000));
        scan.send(GetParam().signal);
        const ending end = scan.finish(4096, std::chrono::microseconds(1000));
        EXPECT_EQ(end.status, 128 + GetParam().signal);
        EXPECT_EQ(end.signal, std::nullopt);
        ASSERT_FALSE(scan.out.empty());
        EXPECT_EQ(scan.out.back(), '\n') << "the last row is torn";
        EXPECT_LT(scan.out.size(), whole.size()) << "the signal did not stop the scan";
        EXPECT_TRUE(whole.starts_with(scan.out)) << "rows not those of the whole run";
        EXPECT_EQ(scan.err, interrupted_summary(lines_in(scan.out) - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(signals, scan_signal_e2e,
                         ::testing::Values(signal_case{"interrupt", SIGINT, false},
                                           signal_case{"interrupt_non_blocking", SIGINT, true},
                                           signal_case{"terminate", SIGTERM, false},
                                           signal_case{"terminate_non_blocking", SIGTERM, true},
                                           signal_case{"hang_up", SIGHUP, false},
                                           signal_case{"hang_up_non_blocking", SIGHUP, true}),
                         testing::case_name{});

// The reader has stopped reading: the scan cannot write its rows out to
// end them, and a second signal, of another kind, ends it at once.
TEST_F(scan_stop_e2e, ends_at_once_at_a_second_signal) {
    write_tree(dir, "tree", 4, 300);
    running_scan scan({path("tree")}, path("err"), {.pipe_size = 4096});
    ASSERT_TRUE(scan.started());
    scan.wait_for_output();
    scan.send(SIGINT);
    EXPECT_TRUE(scan.still_runs(std::chrono::milliseconds(200)))
        << "the rows it had were not all written";
    scan.send(SIGTERM);
    const ending end = scan.finish();
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(scan.err, "");
}

// A call refused every time it is made, a whole run long.
struct repeated_fault_case {
    const char* what;
    std::string injection;
    // The ring's own calls are made only by its engine.
    bool ring_only;
    // Empty: the rows are those of a run with no refusal.
    std::string err;
    int status;
};

class scan_repeated_fault_e2e : public scan_stop_e2e,
                                public ::testing::WithParamInterface<repeated_fault_case> {};

TEST_P(scan_repeated_fault_e2e, gives_up_after_a_few_retries) {
    if (!can_trace()) {
        GTEST_SKIP() << "needs /usr/bin/strace, and a run not under valgrind";
    }
    if (GetParam().ring_only && engine_under_test() != "uring") {
        GTEST_SKIP() << "the thread engine makes no call into a ring";
    }
    write_tree(dir, "tree", 4, 100);
    const std::string whole = rows_unstopped(path("tree"));
    // The rows go to a file, so that only their writes are refused.
    const std::string rows = path("rows");
    const std::vector<std::string> wrapper =
        joined(bounded, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-E",
                         "ASAN_OPTIONS=detect_leaks=0", "-e", "inject=" + GetParam().injection});
    const auto result = run_scan(
        {path("tree")},
        {.wrapper = joined(wrapper, GetParam().ring_only ? std::vector<std::string>{}
                                                         : std::vector<std::string>{
                                                               "-P", rows, "/bin/sh", "-c",
                                                               "exec \"$0\" \"$@\" >" + rows})});
    ASSERT_TRUE(result.has_value());
    std::ifstream file(rows, std::ios::binary);
    const std::string written =
        GetParam().ring_only
            ? result->out
            : std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const std::string expected = GetParam().err.empty() ? whole : "";
    EXPECT_TRUE(written == expected) << written.size() << " bytes of rows, not the "
                                     << expected.size() << " of a run with no refusal";
    EXPECT_EQ(result->err, GetParam().err);
    EXPECT_EQ(result->status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    repeated_faults, scan_repeated_fault_e2e,
    ::testing::Values(
        // The first call is the ring's test; each after it is refused, and
        // the files are read with plain calls, as without a ring.
        repeated_fault_case{"ring_busy", "io_uring_enter:error=EBUSY:when=2+", true, "", 0},
        repeated_fault_case{"ring_interrupted", "io_uring_enter:error=EINTR:when=2+", true, "", 0},
        repeated_fault_case{"ring_refuses_for_now", "io_uring_enter:error=EAGAIN:when=2+", true, "",
                            0},
        repeated_fault_case{"write_interrupted", "write:error=EINTR", false,
                            "QEVR_scan: write error: Interrupted system call\n", 2},
        repeated_fault_case{"write_refused_for_now", "write:error=EAGAIN", false,
                            "QEVR_scan: write error: Resource temporarily unavailable\n", 2}),
    testing::case_name{});

// The progress line's thread finds no memory while the rows are written
// to a slow reader: that thread hands the end over, and the rows' own
// thread writes the whole rows it has and the message.
TEST_F(scan_stop_e2e, leaves_the_rows_to_their_own_thread_when_another_runs_out_of_memory) {
    if (testing::under_valgrind()) {
        // Under valgrind the scan may end before the progress line's
        // thread first draws, where its allocation is made to fail.
        GTEST_SKIP() << "the progress line's thread draws too late under valgrind";
    }
    write_tree(dir, "tree", 20, 300);
    const std::string whole = rows_unstopped(path("tree"));
    const std::string log = path("log");
    // The log names the thread of each call; the first, execve, is made by
    // the process's first thread, which writes the rows.
    const std::vector<std::string> wrapper =
        can_trace() ? std::vector<std::string>{"/usr/bin/strace",
                                               "-f",
                                               "-qq",
                                               "-o",
                                               log,
                                               "-E",
                                               "ASAN_OPTIONS=detect_leaks=0",
                                               "-e",
                                               "trace=execve,write"}
                    : std::vector<std::string>{};
    running_scan scan(
        {"--progress", path("tree")}, path("err"),
        {.wrapper = wrapper, .environment = {"QEVR_SCAN_TEST_PROGRESS_WITHOUT_MEMORY=1"}});
    ASSERT_TRUE(scan.started());
    const ending end = scan.finish(4096, std::chrono::microseconds(3000));
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(scan.err, "QEVR_scan: memory exhausted\n");
    ASSERT_FALSE(scan.out.empty());
    EXPECT_EQ(scan.out.back(), '\n') << "the last row is torn";
    EXPECT_LT(scan.out.size(), whole.size()) << "the scan ended before the line's thread drew";
    EXPECT_TRUE(whole.starts_with(scan.out)) << "rows not those of the whole run";
    if (can_trace()) {
        std::ifstream calls(log);
        std::string first_thread;
        std::size_t row_writes = 0;
        for (std::string line; std::getline(calls, line);) {
            const std::string thread = line.substr(0, line.find(' '));
            if (first_thread.empty()) {
                first_thread = thread;
            }
            if (line.find(" write(1,") != std::string::npos) {
                ++row_writes;
                EXPECT_EQ(thread, first_thread) << "rows written by another thread: " << line;
            }
        }
        EXPECT_GT(row_writes, 0U);
    }
}

// The same while the rows' thread waits for the list's writer, between
// rows: woken, it ends the scan then, not once the writer writes again.
TEST_F(scan_stop_e2e, wakes_the_rows_thread_to_end_the_scan_when_another_runs_out_of_memory) {
    if (testing::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer holds a signal back until the read it came in returns";
    }
    const std::string file = dir.write("file", qevrpcm_recording({})).string();
    std::array<int, 2> list{};
    ASSERT_EQ(::pipe2(list.data(), O_CLOEXEC), 0);
    const std::string first = file + '\0';
    ASSERT_EQ(::write(list[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Left waiting, the scan would end once the writer gave up, and then
    // wait for the line's thread for ever.
    running_scan scan({"--progress", "--files0-from=-"}, path("err"),
                      {.wrapper = bounded,
                       .environment = {"QEVR_SCAN_TEST_PROGRESS_WITHOUT_MEMORY=1"},
                       .input = list[0]});
    ::close(list[0]);
    ASSERT_TRUE(scan.started());
    std::atomic<bool> ended{false};
    std::atomic<bool> writer_gave_up{false};
    std::thread writer([&] {
        for (int waited = 0; waited < 200 && !ended; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        writer_gave_up = !ended;
        ::close(list[1]);
    });
    const ending end = scan.finish();
    ended = true;
    writer.join();
    EXPECT_FALSE(writer_gave_up) << "the scan waited for the list's writer";
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(scan.err, "QEVR_scan: memory exhausted\n");
    EXPECT_EQ(scan.out, testing::heading + testing::ok_row(file));
}

}  // namespace
}  // namespace qevr
