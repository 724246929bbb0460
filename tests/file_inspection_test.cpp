// The one-call inspection of a file, the descriptor reader, and read
// errors told apart from the end of a file.

#include "qevr/file_inspection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qevr/header_decoder.hpp"
#include "qevr/header_reader.hpp"
#include "support/case_name.hpp"
#include "support/descriptors.hpp"
#include "support/header_files.hpp"
#include "support/run_tool.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::adpcm_file;
using testing::bytes;
using testing::open_descriptors;
using testing::PrintTo;
using testing::qevrpcm_file;
using testing::temp_dir;
using testing::to_bytes;
using namespace std::string_view_literals;

bytes cut(bytes content, std::size_t size) {
    content.resize(size);
    return content;
}

struct inspection_case {
    const char* what;
    bytes content;
    header_status status;
    bool truncated = false;
    std::uint64_t milliseconds = 0;
};

class inspect_path_test : public ::testing::TestWithParam<inspection_case> {};

TEST_P(inspect_path_test, gives_the_verdict_and_the_size_of_a_regular_file) {
    const inspection_case& c = GetParam();
    temp_dir dir;
    const std::ptrdiff_t before = open_descriptors();
    const file_inspection result = inspect_path(dir.write("input", c.content).c_str());
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.kind, file_kind::regular);
    EXPECT_EQ(result.file_size, std::optional<std::uint64_t>(c.content.size()));
    EXPECT_EQ(result.truncated, c.truncated);
    EXPECT_EQ(result.time.milliseconds.value, c.milliseconds);
    EXPECT_EQ(result.header.valid, !result.problems.any()) << "as check_header leaves it";
}

// 300 bytes of version-4 data at 5 Hz on 2 channels: 60 seconds. The file
// holds the header and the comment, but none of the data, unless padded.
bytes with_data(bytes header, std::size_t data) {
    header.resize(header.size() + data, 0);
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    files, inspect_path_test,
    ::testing::Values(
        inspection_case{"whole_qevrpcm", with_data(qevrpcm_file({.comment = "hi"}), 300),
                        header_status::ok, false, 60000},
        inspection_case{"longer_than_declared", with_data(qevrpcm_file({}), 301), header_status::ok,
                        false, 60000},
        inspection_case{"one_byte_of_data_missing", with_data(qevrpcm_file({}), 299),
                        header_status::ok, true, 60000},
        inspection_case{"comment_cut_short", cut(qevrpcm_file({.comment = "hello"}), 20),
                        header_status::ok, true, 60000},
        inspection_case{"implausible_and_cut", qevrpcm_file({.channels = 3}), header_status::ok,
                        true, 0},
        inspection_case{"adpcm_is_never_truncated", adpcm_file('2', 8000, 4000), header_status::ok,
                        false, 2000},
        inspection_case{"foreign", to_bytes("RIFF...."), header_status::not_recognised},
        inspection_case{"empty", {}, header_status::not_recognised}),
    testing::case_name{});

TEST(inspect_path, fails_to_open_a_missing_file_and_says_why) {
    const file_inspection result = inspect_path("/nonexistent/qevr/file");
    EXPECT_EQ(result.status, header_status::open_failed);
    EXPECT_EQ(result.error, ENOENT);
}

// /proc/self/mem opens, but its first bytes are not mapped: a read error,
// neither a foreign file nor the end of one.
// What fstat said is kept: a regular file of size 0, as /proc has it.
TEST(inspect_path, reports_a_read_error_as_such) {
    const file_inspection result = inspect_path("/proc/self/mem");
    EXPECT_EQ(result.status, header_status::read_failed);
    EXPECT_EQ(result.error, EIO);
    EXPECT_EQ(result.kind, file_kind::regular);
    EXPECT_EQ(result.file_size, std::optional<std::uint64_t>(0));
}

// /proc/PID/cmdline holds what a program was started with and says it
// holds 0 bytes: a child started with a header as its name makes one whose
// reads go past its size. That size is none, and a header whose comment was
// read whole is not cut short.
TEST(inspect_path, takes_no_size_from_a_proc_file_that_holds_more) {
    // A program's arguments hold no zero byte, so none of these fields does.
    const std::string name =
        "QEVRPCM4"  // magic, version
        "\1\1\1\1"  // frequency
        "\1"        // channels
        "\1\1\1\1"  // audio data length
        "\5"        // comment length
        "hello";    // comment
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", name.c_str(), "60", nullptr);
        ::_exit(127);
    }
    ::close(started[1]);
    // The writing end closes when the child's exec succeeds.
    char byte = 0;
    EXPECT_EQ(::read(started[0], &byte, 1), 0);
    ::close(started[0]);
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    const file_inspection result = inspect_path(cmdline.c_str());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(result.status, header_status::ok);
    EXPECT_EQ(result.kind, file_kind::regular);
    EXPECT_FALSE(result.file_size);
    EXPECT_EQ(result.comment.view(), "hello");
    EXPECT_FALSE(result.truncated);
}

TEST(inspect_descriptor, reports_a_failed_fstat_as_a_read_error) {
    const file_inspection result = inspect_descriptor(-1);
    EXPECT_EQ(result.status, header_status::read_failed);
    EXPECT_EQ(result.error, EBADF);
}

TEST(inspect_path, reads_nothing_of_a_directory) {
    temp_dir dir;
    const file_inspection result = inspect_path(dir.path().c_str());
    EXPECT_EQ(result.status, header_status::not_recognised);
    EXPECT_EQ(result.kind, file_kind::directory);
    // A descriptor that no read can use tells that none was tried.
    const int unreadable = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(unreadable, 0);
    EXPECT_EQ(inspect_descriptor(unreadable).status, header_status::not_recognised);
    ::close(unreadable);
}

TEST(inspect_path, does_not_wait_for_a_fifo_without_a_writer) {
    temp_dir dir;
    const std::string fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const file_inspection result = inspect_path(fifo.c_str());
    EXPECT_EQ(result.status, header_status::not_recognised);
    EXPECT_EQ(result.kind, file_kind::other);
    EXPECT_FALSE(result.file_size);
}

// Reopened by its path, a pipe reads without blocking: a read that finds
// the writer's next piece not yet sent is waited on, not an error.
TEST(inspect_path, waits_for_a_pipe_that_delivers_in_pieces) {
    testing::slow_pipe pipe(qevrpcm_file({.comment = "slow"}), 1);
    pipe.start();
    const std::string path = "/dev/fd/" + std::to_string(pipe.read_fd());
    const file_inspection result = inspect_path(path.c_str());
    EXPECT_EQ(result.status, header_status::ok);
    EXPECT_EQ(result.kind, file_kind::other);
    EXPECT_EQ(result.comment.view(), "slow");
}

TEST(inspect_descriptor, reads_a_pipe_to_the_end_of_its_comment_with_no_size) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const bytes content = qevrpcm_file({.comment = "piped"});
    ASSERT_EQ(::write(fds[1], content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    ::close(fds[1]);
    const file_inspection result = inspect_descriptor(fds[0]);
    ::close(fds[0]);
    EXPECT_EQ(result.status, header_status::ok);
    EXPECT_EQ(result.header.layout, header_layout::qevrpcm);
    EXPECT_EQ(result.comment.view(), "piped");
    EXPECT_FALSE(result.file_size);
    EXPECT_FALSE(result.truncated);
}

class walked_entry : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("file", qevrpcm_file({}));
        ASSERT_EQ(::symlink("file", (dir.path() / "link").c_str()), 0);
        ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
        dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd, 0);
    }
    void TearDown() override { ::close(dir_fd); }

    temp_dir dir;
    int dir_fd = -1;
};

TEST_F(walked_entry, reads_a_regular_file_and_neither_links_nor_fifos) {
    EXPECT_EQ(inspect_at(dir_fd, "file").status, header_status::ok);
    EXPECT_EQ(inspect_at(dir_fd, "link").status, header_status::open_failed);
    const file_inspection fifo = inspect_at(dir_fd, "fifo");
    EXPECT_EQ(fifo.status, header_status::not_recognised);
    EXPECT_EQ(fifo.kind, file_kind::other);
}

// A walk leaves a FIFO unread even when a header waits in it: its bytes
// are another reader's.
TEST_F(walked_entry, leaves_a_fifo_with_a_header_waiting_unread) {
    const int writer = ::open((dir.path() / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const bytes content = qevrpcm_file({});
    ASSERT_EQ(::write(writer, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    const file_inspection result = inspect_at(dir_fd, "fifo");
    int waiting = 0;
    EXPECT_EQ(::ioctl(writer, FIONREAD, &waiting), 0);
    ::close(writer);
    EXPECT_EQ(result.status, header_status::not_recognised);
    EXPECT_EQ(result.kind, file_kind::other);
    EXPECT_EQ(waiting, static_cast<int>(content.size()));
}

TEST(header_reader, reads_a_callers_descriptor_and_leaves_it_open) {
    temp_dir dir;
    const int fd = ::open(dir.write("input", qevrpcm_file({.comment = "abc"})).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    audio_header header;
    {
        header_reader reader;
        ASSERT_EQ(reader.read_header_fd(fd, header), header_status::ok);
        EXPECT_EQ(header.layout, header_layout::qevrpcm);
        EXPECT_EQ(reader.read_comment(header.comment_length).view(), "abc");
        reader.close();
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor was closed";
    ::close(fd);
}

TEST(header_reader, reports_a_read_error_of_the_header) {
    header_reader reader;
    audio_header header;
    EXPECT_EQ(reader.read_header("/proc/self/mem", header), header_status::read_failed);
}

// A header at the very end of a mapped page of this process, read through
// /proc/self/mem: the header arrives, and the comment after it fails to.
class header_before_a_hole : public ::testing::Test {
protected:
    void SetUp() override {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* const pages =
            ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        ASSERT_EQ(::munmap(static_cast<char*>(pages) + page, page), 0);
        mapped = pages;
        mapped_size = page;
        const bytes header = cut(qevrpcm_file({.comment = "lost"}), 18);
        char* const at = static_cast<char*>(pages) + page - header.size();
        std::memcpy(at, header.data(), header.size());
        fd = ::open("/proc/self/mem", O_RDONLY);
        ASSERT_GE(fd, 0);
        const auto offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at));
        // Under qemu-user the file shows the emulator's memory, whose
        // addresses are not the program's.
        std::array<char, 18> seen{};
        if (::pread(fd, seen.data(), seen.size(), offset) != static_cast<ssize_t>(seen.size()) ||
            std::memcmp(seen.data(), header.data(), seen.size()) != 0) {
            GTEST_SKIP() << "/proc/self/mem does not show this program's own memory here";
        }
        ASSERT_EQ(::lseek(fd, offset, SEEK_SET), offset);
    }
    void TearDown() override {
        ::close(fd);
        ::munmap(mapped, mapped_size);
    }

    void* mapped = nullptr;
    std::size_t mapped_size = 0;
    int fd = -1;
};

TEST_F(header_before_a_hole, the_stepwise_reader_reports_the_comment_as_failed) {
    header_reader reader;
    audio_header header;
    ASSERT_EQ(reader.read_header_fd(fd, header), header_status::ok);
    ASSERT_EQ(header.comment_length, 4U);
    comment_text comment;
    EXPECT_EQ(reader.read_comment(header.comment_length, comment), header_status::read_failed);
}

TEST_F(header_before_a_hole, the_inspection_gives_no_verdict_of_a_header_without_its_comment) {
    const file_inspection result = inspect_descriptor(fd);
    EXPECT_EQ(result.status, header_status::read_failed);
    EXPECT_EQ(result.comment.view(), "");
}

// A caller that makes the fstat and the first read itself (QEVR_scan's
// io_uring engine) gets the verdict inspect_descriptor gives, whichever way
// that first read came back.

char bit(bool set) {
    return set ? '1' : '0';
}

// Every field of an inspection, as one comparable text.
std::string describe(const file_inspection& i) {
    const audio_header& h = i.header;
    return std::to_string(static_cast<int>(i.status)) + ' ' +
           std::to_string(static_cast<int>(i.kind)) + ' ' +
           (i.file_size ? std::to_string(*i.file_size) : "-") + ' ' +
           std::string(h.format_name.view()) + ' ' + std::to_string(h.version) + ' ' +
           std::to_string(h.frequency) + ' ' + std::to_string(h.channels) + ' ' +
           std::to_string(h.data_length) + ' ' + std::to_string(h.comment_length) + ' ' +
           bit(h.valid) + ' ' + std::string(i.comment.view()) + ' ' +
           bit(i.problems.zero_data_length) + bit(i.problems.zero_frequency) +
           bit(i.problems.bad_channels) + bit(i.problems.bad_version) + ' ' +
           std::to_string(i.time.milliseconds.value) + ' ' + bit(i.truncated) + ' ' +
           std::to_string(i.error);
}

class first_read_test : public ::testing::Test {
protected:
    int open_file(const bytes& content) {
        const int fd = ::open(dir.write("input", content).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }

    temp_dir dir;
};

// How the caller's first read came back.
enum class first_came { whole, in_a_piece_of_5, refused_for_now, interrupted };

struct way_case {
    first_came way;
    const char* name;
};

constexpr std::array<way_case, 4> ways{{{first_came::whole, "whole"},
                                        {first_came::in_a_piece_of_5, "in a piece of 5 bytes"},
                                        {first_came::refused_for_now, "refused with EAGAIN"},
                                        {first_came::interrupted, "interrupted"}}};

TEST_F(first_read_test, gives_what_inspect_descriptor_gives_however_the_first_read_came) {
    const std::vector<bytes> files{
        qevrpcm_file({.comment = "a comment"}),
        qevrpcm_file({.version = '9', .channels = 3, .comment = std::string(255, 'c')}),
        qevrpcm_file({.comment = std::string_view("ab\0cd", 5)}),
        to_bytes("QEVRPCM4\0\0\0\5\2\0\0\1\54\10hi"sv),  // comment cut short, data missing
        to_bytes("QEVRPCM4\0\0"sv),                      // header cut short
        adpcm_file('3', 8000, 1000),
        adpcm_file('2', 8000, 0),
        to_bytes("RIFF\x24\0\0\0WAVEfmt "sv),
        {}};
    for (const bytes& content : files) {
        const int fd = open_file(content);
        const std::string expected =
            describe(inspect_descriptor(fd, inspected_kinds::regular_only));
        for (const way_case& way : ways) {
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
            std::array<char, max_header_size + max_comment_size> buffer{};
            first_read first{
                .kind = file_kind::regular, .size = content.size(), .bytes = buffer.data()};
            switch (way.way) {
            case first_came::whole:
            case first_came::in_a_piece_of_5: {
                const std::size_t want = way.way == first_came::whole ? buffer.size() : 5;
                const ssize_t count = ::read(fd, buffer.data(), want);
                ASSERT_GE(count, 0);
                first.count = static_cast<std::size_t>(count);
                break;
            }
            case first_came::refused_for_now:
                first.error = EAGAIN;
                break;
            case first_came::interrupted:
                first.error = EINTR;
                break;
            }
            EXPECT_EQ(describe(inspect_first_read(fd, first, inspected_kinds::regular_only)),
                      expected)
                << content.size() << " bytes, first read " << way.name;
        }
        ::close(fd);
    }
}

TEST_F(first_read_test, gives_a_failed_first_read_a_read_failed_verdict) {
    const int fd = open_file(qevrpcm_file({}));
    const file_inspection got =
        inspect_first_read(fd, {.kind = file_kind::regular, .size = 18, .error = EIO});
    ::close(fd);
    EXPECT_EQ(got.status, header_status::read_failed);
    EXPECT_EQ(got.kind, file_kind::regular);
    EXPECT_EQ(got.file_size, 18U);
    EXPECT_EQ(got.error, EIO);
}

TEST_F(first_read_test, reads_nothing_of_a_kind_it_leaves_unread) {
    struct unread_case {
        file_kind kind;
        inspected_kinds kinds;
    };
    for (const unread_case c : {unread_case{file_kind::other, inspected_kinds::regular_only},
                                unread_case{file_kind::directory, inspected_kinds::any},
                                unread_case{file_kind::directory, inspected_kinds::regular_only}}) {
        // No descriptor to read from: a read would fail the verdict.
        const file_inspection got = inspect_first_read(-1, {.kind = c.kind, .size = 4096}, c.kinds);
        EXPECT_EQ(got.status, header_status::not_recognised);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_FALSE(got.file_size.has_value());
        EXPECT_EQ(got.error, 0);
    }
}

// What /proc does, spelled out: fstat says fewer bytes than the first read
// gave. Such a size is no size, as on a pipe, and an ADPCM header's data
// length is then unknown; a size met exactly still counts.
TEST_F(first_read_test, takes_no_size_smaller_than_what_the_read_gave) {
    struct size_case {
        const char* what;
        bytes content;
        std::uint64_t size;  // what fstat said
        std::optional<std::uint64_t> file_size;
        std::uint64_t data_length;
        bool truncated;
    };
    const bytes qevrpcm = qevrpcm_file({.comment = "whole"});
    const bytes adpcm = adpcm_file('2', 8000, 100);
    const std::vector<size_case> cases{
        {"qevrpcm of size 0", qevrpcm, 0, std::nullopt, 300, false},
        {"qevrpcm one byte short", qevrpcm, qevrpcm.size() - 1, std::nullopt, 300, false},
        {"qevrpcm met exactly", qevrpcm, qevrpcm.size(), qevrpcm.size(), 300, true},
        {"adpcm of size 0", adpcm, 0, std::nullopt, 0, false},
        {"adpcm one byte short", adpcm, adpcm.size() - 1, std::nullopt, 0, false},
        {"adpcm met exactly", adpcm, adpcm.size(), adpcm.size(), 100, false}};
    for (const size_case& c : cases) {
        // The first read holds the whole header and comment, so nothing is
        // read from the descriptor, and a read of -1 would fail the case.
        const file_inspection got = inspect_first_read(-1, {.kind = file_kind::regular,
                                                            .size = c.size,
                                                            .bytes = c.content.data(),
                                                            .count = c.content.size()});
        EXPECT_EQ(got.status, header_status::ok) << c.what;
        EXPECT_EQ(got.kind, file_kind::regular) << c.what;
        EXPECT_EQ(got.file_size, c.file_size) << c.what;
        EXPECT_EQ(got.header.data_length, c.data_length) << c.what;
        EXPECT_EQ(got.truncated, c.truncated) << c.what;
    }
}

// Bytes in memory get the verdict of a file that holds them: the same
// judgement, whatever the bytes came from.

// A file's verdict as inspect_memory gives it, whose bytes are no file.
std::string as_memory(file_inspection from_file) {
    from_file.kind = file_kind::other;
    return describe(from_file);
}

file_inspection inspect_file_of(const temp_dir& dir, const bytes& content) {
    const int fd = ::open(dir.write("input", content).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const file_inspection result = inspect_descriptor(fd);
    ::close(fd);
    return result;
}

struct memory_case {
    const char* what;
    bytes content;
};

class inspect_memory_test : public ::testing::TestWithParam<memory_case> {};

TEST_P(inspect_memory_test, gives_what_inspect_descriptor_gives_for_a_file_of_those_bytes) {
    const bytes& content = GetParam().content;
    temp_dir dir;
    // Only the file's start is at hand, as much as one read of it takes;
    // the rest is known by the size alone.
    const std::size_t at_hand = std::min(content.size(), max_header_size + max_comment_size);
    EXPECT_EQ(describe(inspect_memory(content.data(), at_hand, content.size())),
              as_memory(inspect_file_of(dir, content)));
}

TEST_P(inspect_memory_test, gives_what_inspect_descriptor_gives_for_a_pipe_of_unknown_size) {
    const bytes& content = GetParam().content;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    ::close(fds[1]);
    const file_inspection from_pipe = inspect_descriptor(fds[0]);
    ::close(fds[0]);
    EXPECT_EQ(describe(inspect_memory(content.data(), content.size(), std::nullopt)),
              describe(from_pipe));
}

INSTANTIATE_TEST_SUITE_P(
    contents, inspect_memory_test,
    ::testing::Values(memory_case{"ok", with_data(qevrpcm_file({.comment = "hi"}), 300)},
                      memory_case{"truncated", qevrpcm_file({.comment = "hi"})},
                      memory_case{"comment_cut_short", cut(qevrpcm_file({.comment = "hello"}), 20)},
                      memory_case{"implausible", qevrpcm_file({.version = '9', .channels = 3})},
                      memory_case{"not_recognised", to_bytes("RIFF\x24\0\0\0WAVEfmt "sv)},
                      memory_case{"empty", {}}, memory_case{"adpcm", adpcm_file('2', 8000, 4000)},
                      memory_case{"adpcm_shorter_than_its_header", to_bytes("ADPCM2\0\0"sv)},
                      memory_case{"comment_with_a_zero_byte",
                                  to_bytes("QEVRPCM4"      // magic, version
                                           "\0\0\0\5"      // frequency: 5
                                           "\2"            // channels
                                           "\0\0\1\54"     // audio data length: 300
                                           "\5"            // comment length
                                           "ab\0cd"sv)}),  // comment, a zero byte inside
    testing::case_name{});

// A stream ends at its size: bytes a buffer holds beyond it are not read,
// and the buffer is judged as the file of its first `stream_size` bytes.
TEST(inspect_memory, counts_only_the_bytes_within_the_stream_size) {
    const bytes buffer = qevrpcm_file({.comment = "hello"});
    temp_dir dir;
    // Within the magic, within the comment, and none.
    for (const std::size_t stream_size : {std::size_t{5}, std::size_t{20}, std::size_t{0}}) {
        EXPECT_EQ(describe(inspect_memory(buffer.data(), buffer.size(), stream_size)),
                  as_memory(inspect_file_of(dir, cut(buffer, stream_size))))
            << stream_size << " bytes";
    }
}

// A wait for a writer that holds a pipe or FIFO open and writes nothing
// can be stopped by the caller, as Ctrl-C in a Python program must.

// Holds a FIFO open for writing and writes `late` after `delay`, or when
// it is destroyed, not at all. A wait the library failed to stop then ends
// with the header instead of hanging the test.
class silent_writer {
public:
    silent_writer(int fd, bytes late, std::chrono::milliseconds delay)
        : fd_(fd), thread_([this, late = std::move(late), delay] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, delay, [this] { return done_; })) {
                  static_cast<void>(::write(fd_, late.data(), late.size()));
              }
          }) {}
    silent_writer(const silent_writer&) = delete;
    silent_writer& operator=(const silent_writer&) = delete;
    ~silent_writer() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// How often the stop was asked, and from which call on it says yes.
struct stop_counter {
    std::atomic<int> calls{0};
    int yes_from = 0;  // 0: never

    static bool requested(void* context) {
        auto* counter = static_cast<stop_counter*>(context);
        const int call = ++counter->calls;
        return counter->yes_from != 0 && call >= counter->yes_from;
    }
    [[nodiscard]] wait_stop stop() {
        return {.requested = &stop_counter::requested, .context = this};
    }
};

// How the library waits for the writer.
enum class waits_in { poll_of_a_fifo, blocking_read };

struct silent_case {
    const char* what;
    waits_in wait;
    bool interrupted;  // a signal interrupts the wait every 20 ms
};

// A handler installed without SA_RESTART, so that a signal interrupts the
// wait, as Python's handler of SIGINT does.
class silent_writer_test : public ::testing::TestWithParam<silent_case> {
protected:
    void SetUp() override {
        // qemu-user takes a signal sent to one thread of its guest its own
        // way, and aborts.
        if (GetParam().interrupted && testing::under_emulator()) {
            GTEST_SKIP() << "signals sent to a thread under an emulator";
        }
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
        fifo_ = dir_.path() / "fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        // Opened for reading and writing, it opens at once and has a writer.
        writer_fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer_fd_, 0);
    }
    void TearDown() override {
        if (writer_fd_ < 0) {
            return;  // skipped before it was set up
        }
        ::close(writer_fd_);
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

    // Inspects the FIFO the way the case waits.
    file_inspection inspect(const wait_stop& stop) {
        const pthread_t reader = ::pthread_self();
        std::atomic<bool> inspected{!GetParam().interrupted};
        std::thread interrupter([&] {
            while (!inspected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::pthread_kill(reader, SIGUSR1);
            }
        });
        file_inspection result;
        if (GetParam().wait == waits_in::poll_of_a_fifo) {
            result = inspect_path(fifo_.c_str(), stop);
        } else {
            const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
            result = inspect_descriptor(fd, inspected_kinds::any, stop);
            ::close(fd);
        }
        inspected = true;
        interrupter.join();
        return result;
    }

    temp_dir dir_;
    std::string fifo_;
    int writer_fd_ = -1;

private:
    struct sigaction previous_ {};
};

// The writer goes silent before its first byte, or after the header's
// first 12, when the wait is one for the rest of the header.
TEST_P(silent_writer_test, abandons_the_wait_once_the_stop_is_requested) {
    const bytes header = qevrpcm_file({});
    for (const std::size_t sent : {std::size_t{0}, std::size_t{12}}) {
        SCOPED_TRACE(std::to_string(sent) + " bytes sent");
        ASSERT_EQ(::write(writer_fd_, header.data(), sent), static_cast<ssize_t>(sent));
        const silent_writer writer(writer_fd_, header, std::chrono::seconds(10));
        stop_counter counter;
        counter.yes_from = 3;
        const auto started = std::chrono::steady_clock::now();
        const file_inspection result = inspect(counter.stop());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(result.status, header_status::read_failed);
        EXPECT_EQ(result.error, EINTR);
        EXPECT_EQ(result.kind, file_kind::other);
        EXPECT_EQ(counter.calls, 3);
    }
}

TEST_P(silent_writer_test, reads_the_header_while_the_stop_is_not_requested) {
    const silent_writer writer(writer_fd_, qevrpcm_file({.comment = "late"}),
                               std::chrono::milliseconds(300));
    stop_counter counter;
    const file_inspection result = inspect(counter.stop());
    EXPECT_EQ(result.status, header_status::ok);
    EXPECT_EQ(result.comment.view(), "late");
    EXPECT_GE(counter.calls, 1) << "the wait was never asked about";
}

// Without a stop, a signal only restarts the wait.
TEST_P(silent_writer_test, waits_through_signals_when_there_is_no_stop) {
    const silent_writer writer(writer_fd_, qevrpcm_file({.comment = "late"}),
                               std::chrono::milliseconds(300));
    const file_inspection result = inspect(wait_stop{});
    EXPECT_EQ(result.status, header_status::ok);
    EXPECT_EQ(result.comment.view(), "late");
}

INSTANTIATE_TEST_SUITE_P(
    waits, silent_writer_test,
    ::testing::Values(silent_case{"poll_of_a_fifo", waits_in::poll_of_a_fifo, false},
                      silent_case{"poll_of_a_fifo_interrupted", waits_in::poll_of_a_fifo, true},
                      silent_case{"blocking_read_interrupted", waits_in::blocking_read, true}),
    testing::case_name{});

}  // namespace
}  // namespace qevr
