/*
 * Drives header_reader with real files, a directory and pipes, checking the decoded record, the
 * comment text and the number of descriptors the process holds. The calls have an order:
 * read_header opens the input and fills the record, then read_comment on the same reader continues
 * from that position with the record's comment_length. The file stays open until close, another
 * read_header or the reader's destruction. The pipe tests deliver the same kind of content in
 * pieces or between signals, and the result must not change.
 */
#include "qevr/header_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/descriptors.hpp"
#include "support/header_files.hpp"
#include "support/slow_pipe.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::adpcm_file;
using testing::bytes;
using testing::open_descriptors;
using testing::qevrpcm_file;
using testing::temp_dir;
using testing::to_bytes;

// Members are destroyed in reverse order, so the reader lets go of its file before the directory
// object goes away.
class header_reader_test : public ::testing::Test {
protected:
    // The reader and the record are shared by all calls within one test, so a second call also
    // shows that old values are replaced. The temporary path lives until the full expression ends,
    // which keeps c_str() valid during the read.
    header_status read(const bytes& content) {
        return reader.read_header(dir.write("input", content).c_str(), header);
    }

    temp_dir dir;
    header_reader reader;
    audio_header header;
};

TEST_F(header_reader_test, takes_the_adpcm_data_length_from_the_file_size) {
    // The file has 10 header bytes and 200 audio bytes, so the expected length is 210 - 10.
    ASSERT_EQ(read(adpcm_file('3', 300, 200)), header_status::ok);
    EXPECT_EQ(header.format_name.view(), "ADPCM3");
    EXPECT_EQ(header.frequency, 300U);
    EXPECT_EQ(header.data_length, 200U);
}

TEST_F(header_reader_test, gives_adpcm_files_no_longer_than_the_header_no_data) {
    ASSERT_EQ(read(adpcm_file('2', 300, 0)), header_status::ok);
    EXPECT_EQ(header.data_length, 0U);
    // These 7 bytes end after the first frequency byte. The missing three count as zero, giving
    // 0x01000000, and the length must be 0 instead of 7 - 10 wrapped round to a huge unsigned
    // value.
    ASSERT_EQ(read(to_bytes("ADPCM2\x01")), header_status::ok);
    EXPECT_EQ(header.data_length, 0U);
    EXPECT_EQ(header.frequency, 0x01000000U);
}

TEST_F(header_reader_test, reads_the_comment_after_the_header) {
    ASSERT_EQ(read(qevrpcm_file({.comment = "hi"})), header_status::ok);
    EXPECT_EQ(header.comment_length, 2U);
    EXPECT_EQ(reader.read_comment(header.comment_length).view(), "hi");
}

TEST_F(header_reader_test, ends_the_comment_at_a_zero_byte) {
    // The explicit length 5 keeps the bytes after the zero; a view made from the literal alone
    // would stop at "ab" and the test would prove nothing.
    ASSERT_EQ(read(qevrpcm_file({.comment = std::string_view("ab\0cd", 5)})), header_status::ok);
    EXPECT_EQ(reader.read_comment(header.comment_length).view(), "ab");
}

TEST_F(header_reader_test, keeps_only_the_comment_bytes_that_arrived) {
    bytes content = qevrpcm_file({.comment = "abcdefghij"});
    content.resize(content.size() - 7);  // the file ends after "abc"
    ASSERT_EQ(read(content), header_status::ok);
    // The record keeps the announced length, 10, although only 3 bytes exist, so comment_length is
    // no measure of the text that read_comment returns.
    EXPECT_EQ(header.comment_length, 10U);
    EXPECT_EQ(reader.read_comment(header.comment_length).view(), "abc");
}

TEST_F(header_reader_test, does_not_recognise_empty_short_or_foreign_files) {
    // "QEVRPC" and "ADPC" are each one byte short of their magic.
    for (const char* content : {"", "QEVRPC", "ADPC", "RIFF....WAVEfmt "}) {
        EXPECT_EQ(read(to_bytes(content)), header_status::not_recognised) << content;
    }
}

TEST_F(header_reader_test, does_not_recognise_a_directory) {
    // On POSIX systems a directory can be opened for reading but its bytes cannot be read, so the
    // outcome expected is not_recognised and not open_failed.
    EXPECT_EQ(reader.read_header(dir.path().c_str(), header), header_status::not_recognised);
}

TEST_F(header_reader_test, opens_nothing_for_a_missing_file) {
    const auto before = open_descriptors();
    EXPECT_EQ(reader.read_header((dir.path() / "missing").c_str(), header),
              header_status::open_failed);
    EXPECT_EQ(open_descriptors(), before);
}

// An unrecognised file stays open just like a good one, so callers must not take a refusal to mean
// that it was closed. The second close() must do nothing: the number may by then belong to another
// descriptor.
TEST_F(header_reader_test, holds_the_file_open_until_close_on_every_outcome) {
    const auto before = open_descriptors();
    for (const bytes& content : {qevrpcm_file({.comment = "hi"}), to_bytes("RIFF")}) {
        read(content);
        EXPECT_EQ(open_descriptors(), before + 1);
        reader.close();
        EXPECT_EQ(open_descriptors(), before);
        reader.close();
        EXPECT_EQ(open_descriptors(), before);
    }
}

TEST_F(header_reader_test, closes_a_file_left_open_when_it_goes_away) {
    const auto before = open_descriptors();
    {
        // The inner block ends the reader's life without a close(), leaving the release to its
        // destructor.
        header_reader scoped;
        scoped.read_header(dir.write("input", to_bytes("ADPCM2")).c_str(), header);
        EXPECT_EQ(open_descriptors(), before + 1);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Three reads on one reader: the second must release the first file, so the count is one above the
// start and not two. The third fails to open, yet the file held before it must still be released.
TEST_F(header_reader_test, closes_the_file_it_holds_when_read_again) {
    const auto before = open_descriptors();
    const std::string foreign = dir.write("foreign", to_bytes("RIFF")).string();
    const std::string qevrpcm = dir.write("qevrpcm", qevrpcm_file({.comment = "hi"})).string();
    const std::string missing = (dir.path() / "missing").string();
    ASSERT_EQ(reader.read_header(foreign.c_str(), header), header_status::not_recognised);
    ASSERT_EQ(reader.read_header(qevrpcm.c_str(), header), header_status::ok);
    EXPECT_EQ(open_descriptors(), before + 1);
    // The comment comes from the second file, where its header left off.
    EXPECT_EQ(reader.read_comment(header.comment_length).view(), "hi");
    ASSERT_EQ(reader.read_header(missing.c_str(), header), header_status::open_failed);
    EXPECT_EQ(open_descriptors(), before);
}

// A handler installed without SA_RESTART makes a read that is waiting for
// input fail with EINTR when its signal arrives, as a program that uses the
// library beside its own signal handlers sees.
class interrupted_read_test : public ::testing::Test {
protected:
    // The old action is saved here and put back in TearDown, so that other tests in the process do
    // not run with this handler.
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = [](int) { interruptions.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &previous_, nullptr); }

    // Static because a signal handler receives no object, and atomic because it runs in the middle
    // of other code. The count lasts for the whole process, so the test compares differences.
    static inline std::atomic<int> interruptions{0};

private:
    struct sigaction previous_ {};
};

TEST_F(interrupted_read_test, retries_and_reads_the_same_header_and_comment) {
    const bytes content = qevrpcm_file({.comment = "a comment"});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Before each piece the writer, a child process, waits until the reader
    // is blocked in its read, then interrupts it: before the first byte,
    // inside the first and the second read of the header, before the
    // comment and inside it. A process rather than a thread, so that only
    // async-signal-safe calls run beside the reader on every target.
    constexpr std::array<std::size_t, 6> cuts{0, 4, 14, 18, 21, 27};
    const pid_t reader_pid = ::getpid();
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(fds[0]);
        // The long pause gives the reader time to block, and the short one lets it retry after the
        // signal before data arrives. The child leaves through _exit, so it does not run the test
        // program's exit handlers.
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            ::usleep(20000);
            ::kill(reader_pid, SIGUSR1);
            ::usleep(5000);
            if (::write(fds[1], content.data() + cuts[i], cuts[i + 1] - cuts[i]) < 0) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    header_reader reader;
    audio_header header;
    // The reader takes a path, and this one names the pipe's read end. It gets a descriptor of its
    // own, so fds[0] still has to be closed separately.
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    const int before = interruptions.load();
    // Nothing is asserted between here and the wait, because an early return would leave the child
    // unreaped and the pipe open.
    const header_status status = reader.read_header(path.c_str(), header);
    const comment_text comment = reader.read_comment(header.comment_length);
    int writer_status = -1;
    // A signal can interrupt this wait as well, so EINTR means trying again.
    while (::waitpid(writer, &writer_status, 0) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    // Checks the hand-written offsets against the real content; a different size would put the
    // cuts in the wrong places.
    ASSERT_EQ(cuts.back(), content.size());
    EXPECT_EQ(writer_status, 0);
    // One interruption for each of the five pieces; fewer would mean that some signals did not
    // arrive separately.
    EXPECT_EQ(interruptions.load() - before, 5);
    ASSERT_EQ(status, header_status::ok);
    EXPECT_EQ(header.format_name.view(), "QEVRPCM4-FDC");
    EXPECT_EQ(header.frequency, 5U);
    EXPECT_EQ(header.channels, 2U);
    EXPECT_EQ(header.data_length, 300U);
    EXPECT_EQ(header.comment_length, 9U);
    EXPECT_EQ(comment.view(), "a comment");
}

// The parameter is the piece size. With 7, the first piece ends inside the opening 10-byte read,
// so the reader must keep reading until it has the full amount.
class header_reader_pipe_test : public ::testing::TestWithParam<std::size_t> {};

TEST_P(header_reader_pipe_test, reads_a_header_and_comment_that_arrive_in_pieces) {
    testing::slow_pipe pipe(qevrpcm_file({.comment = "a comment"}), GetParam());
    pipe.start();
    header_reader reader;
    audio_header header;
    const std::string path = "/dev/fd/" + std::to_string(pipe.read_fd());
    ASSERT_EQ(reader.read_header(path.c_str(), header), header_status::ok);
    EXPECT_EQ(header.format_name.view(), "QEVRPCM4-FDC");
    EXPECT_EQ(header.frequency, 5U);
    EXPECT_EQ(header.channels, 2U);
    EXPECT_EQ(header.data_length, 300U);
    EXPECT_EQ(reader.read_comment(header.comment_length).view(), "a comment");
}

INSTANTIATE_TEST_SUITE_P(piece_sizes, header_reader_pipe_test, ::testing::Values(1, 3, 7));

// A pipe has no file size to subtract the header from, so the length stays 0 even though 100 audio
// bytes follow. The frequency comes from the header itself and is still read.
TEST(header_reader_pipe, gives_an_adpcm_stream_no_data_length) {
    testing::slow_pipe pipe(adpcm_file('2', 8000, 100), 4);
    pipe.start();
    header_reader reader;
    audio_header header;
    const std::string path = "/dev/fd/" + std::to_string(pipe.read_fd());
    ASSERT_EQ(reader.read_header(path.c_str(), header), header_status::ok);
    EXPECT_EQ(header.frequency, 8000U);
    EXPECT_EQ(header.data_length, 0U);
}

}  // namespace
}  // namespace qevr
