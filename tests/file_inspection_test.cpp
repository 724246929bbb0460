// A caller that makes the fstat and the first read itself (QEVR_scan's
// io_uring engine) gets the verdict inspect_descriptor gives, whichever way
// that first read came back.

#include "qevr/file_inspection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qevr/header_decoder.hpp"
#include "support/header_files.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::adpcm_file;
using testing::bytes;
using testing::qevrpcm_file;
using testing::temp_dir;
using testing::to_bytes;
using namespace std::string_view_literals;

// Every field of an inspection, as one comparable text.
std::string describe(const file_inspection& i) {
    const audio_header& h = i.header;
    return std::to_string(static_cast<int>(i.status)) + ' ' +
           std::to_string(static_cast<int>(i.kind)) + ' ' +
           (i.file_size ? std::to_string(*i.file_size) : "-") + ' ' +
           std::string(h.format_name.view()) + ' ' + std::to_string(h.version) + ' ' +
           std::to_string(h.frequency) + ' ' + std::to_string(h.channels) + ' ' +
           std::to_string(h.data_length) + ' ' + std::to_string(h.comment_length) + ' ' +
           std::to_string(h.valid) + ' ' + std::string(i.comment.view()) + ' ' +
           std::to_string(i.problems.zero_data_length) + std::to_string(i.problems.zero_frequency) +
           std::to_string(i.problems.bad_channels) + std::to_string(i.problems.bad_version) + ' ' +
           std::to_string(i.time.milliseconds.value) + ' ' + std::to_string(i.truncated) + ' ' +
           std::to_string(i.error);
}

class file_inspection_test : public ::testing::Test {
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

TEST_F(file_inspection_test, gives_what_inspect_descriptor_gives_however_the_first_read_came) {
    const std::vector<bytes> files{
        qevrpcm_file({.comment = "a comment"}),
        qevrpcm_file({.version = '9', .channels = 3, .comment = std::string(255, 'c')}),
        qevrpcm_file({.comment = std::string_view("ab\0cd", 5)}),
        to_bytes("QEVRPCM4\0\0\0\5\2\0\0\1\54\10hi"sv),  // comment cut short, data missing
        to_bytes("QEVRPCM4\0\0"sv),                    // header cut short
        adpcm_file('3', 8000, 1000),
        adpcm_file('2', 8000, 0),
        to_bytes("RIFF\x24\0\0\0WAVEfmt "sv),
        {}};
    for (const bytes& content : files) {
        const int fd = open_file(content);
        const std::string expected = describe(inspect_descriptor(fd, inspected_kinds::regular_only));
        for (const way_case& way : ways) {
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
            std::array<char, max_header_size + max_comment_size> buffer{};
            first_read first{.kind = file_kind::regular, .size = content.size(), .bytes = buffer.data()};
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

TEST_F(file_inspection_test, gives_a_failed_first_read_a_read_failed_verdict) {
    const int fd = open_file(qevrpcm_file({}));
    const file_inspection got =
        inspect_first_read(fd, {.kind = file_kind::regular, .size = 18, .error = EIO});
    ::close(fd);
    EXPECT_EQ(got.status, header_status::read_failed);
    EXPECT_EQ(got.kind, file_kind::regular);
    EXPECT_EQ(got.file_size, 18U);
    EXPECT_EQ(got.error, EIO);
}

TEST_F(file_inspection_test, reads_nothing_of_a_kind_it_leaves_unread) {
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

}  // namespace
}  // namespace qevr
