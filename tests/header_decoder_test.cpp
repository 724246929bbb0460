// Decoding from memory gives what reading the same bytes from a file gives,
// for every length the input may be cut to.
#include "qevr/header_decoder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "qevr/header_reader.hpp"
#include "support/temp_dir.hpp"

namespace qevr {
namespace {

using testing::bytes;

// Compares field by field so that a failure shows which one differs, with `what` telling which
// prefix was being decoded.
void expect_same_header(const audio_header& got, const audio_header& expected,
                        const std::string& what) {
    EXPECT_EQ(got.format_name.view(), expected.format_name.view()) << what;
    EXPECT_EQ(got.version, expected.version) << what;
    EXPECT_EQ(got.frequency, expected.frequency) << what;
    EXPECT_EQ(got.channels, expected.channels) << what;
    EXPECT_EQ(got.data_length, expected.data_length) << what;
    EXPECT_EQ(got.comment_length, expected.comment_length) << what;
    EXPECT_EQ(got.max_version, expected.max_version) << what;
    EXPECT_EQ(got.valid, expected.valid) << what;
}

// The header takes 18 bytes, so the comment starts at offset 18. Numbers are stored high byte
// first, and the data length uses four different bytes so that a wrong byte order changes the
// value.
const bytes qevrpcm_with_comment{
    'Q',  'E',  'V',  'R',  'P', 'C', 'M', '5',  // magic, version
    0x00, 0x00, 0x1F, 0x40,                      // frequency 8000
    2,                                           // channels
    0x01, 0x02, 0x03, 0x04,                      // data length 16909060
    6,                                           // comment length
    'h',  'e',  'l',  'l',  'o', '!',            // comment
    0xAA, 0xBB,                                  // audio data, never read
};

// This layout has a 10-byte header with no channel count, data length or comment length. The data
// length has to come from the total size: 15 - 10 = 5. The frequency is above the signed 32-bit
// range, so a signed conversion would show.
const bytes adpcm_file{
    'A',  'D',  'P',  'C',  'M', '2',  // magic, version
    0xFF, 0xFF, 0xFF, 0xFE,            // frequency 4294967294
    1,    2,    3,    4,    5,         // audio data
};

// The parameter is a pointer to a namespace-level constant, which outlives every test that uses
// it.
class header_decoder_test : public ::testing::TestWithParam<const bytes*> {
protected:
    testing::temp_dir dir;
};

// Sizes run from 0 to the whole input inclusive, so each field is cut at each of its bytes. The
// prefix size is also passed as the stream size, because that is the size of the file the reader
// sees.
TEST_P(header_decoder_test, decodes_every_prefix_as_the_reader_reads_that_file) {
    const bytes& whole = *GetParam();
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const std::string what = "first " + std::to_string(size) + " bytes";
        const bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));

        header_reader reader;
        audio_header from_file;
        const header_status file_status =
            reader.read_header(dir.write("input", prefix).c_str(), from_file);
        // A fresh record each round keeps fields from a shorter prefix from hiding a value that
        // was not written.
        audio_header from_memory;
        const header_status memory_status =
            decode_header(prefix.data(), prefix.size(), prefix.size(), from_memory);

        ASSERT_EQ(memory_status, file_status) << what;
        // A refused prefix has no fields or comment to compare; equal statuses are enough.
        if (file_status != header_status::ok) {
            continue;
        }
        expect_same_header(from_memory, from_file, what);
        // The comment must come from the same reader, which continues where its header ended. At
        // 20 bytes the header still announces 6 comment bytes, but both sides can give only "he".
        const comment_text file_comment = reader.read_comment(from_file.comment_length);
        EXPECT_EQ(decode_comment(prefix.data(), prefix.size(), from_memory).view(),
                  file_comment.view())
            << what;
    }
}

INSTANTIATE_TEST_SUITE_P(layouts, header_decoder_test,
                         ::testing::Values(&qevrpcm_with_comment, &adpcm_file));

TEST(decode_header, takes_the_adpcm_data_length_from_the_stream_size) {
    audio_header header;
    // Only the 10 header bytes are supplied, so the length follows from the stated stream size:
    // 4,000,000,010 - 10. The second call reuses the record, so an unknown size must replace that
    // value with 0.
    ASSERT_EQ(decode_header(adpcm_file.data(), 10, 4'000'000'010, header), header_status::ok);
    EXPECT_EQ(header.data_length, 4'000'000'000U);
    ASSERT_EQ(decode_header(adpcm_file.data(), 10, std::nullopt, header), header_status::ok);
    EXPECT_EQ(header.data_length, 0U);
}

// Bytes past `size` belong to the caller and may hold anything.
TEST(decode_header, reads_nothing_past_the_size_it_is_given) {
    audio_header header;
    // Twelve bytes end just after the frequency. The next bytes in the array are not zero, so
    // reading on would show up in the channels or the data length.
    ASSERT_EQ(decode_header(qevrpcm_with_comment.data(), 12, std::nullopt, header),
              header_status::ok);
    EXPECT_EQ(header.frequency, 8000U);
    EXPECT_EQ(header.channels, 0U);
    EXPECT_EQ(header.data_length, 0U);
    EXPECT_EQ(header.comment_length, 0U);
}

TEST(decode_header, does_not_recognise_an_empty_buffer_and_leaves_the_record) {
    audio_header header;
    // A marker value that must survive both refusals, the second being one byte short of the
    // seven-byte magic.
    header.frequency = 77;
    EXPECT_EQ(decode_header(nullptr, 0, std::nullopt, header), header_status::not_recognised);
    EXPECT_EQ(decode_header(qevrpcm_with_comment.data(), 6, std::nullopt, header),
              header_status::not_recognised);
    EXPECT_EQ(header.frequency, 77U);
}

TEST(decode_comment, ends_at_a_zero_byte_and_reads_nothing_past_its_length) {
    bytes input = qevrpcm_with_comment;
    audio_header header;
    ASSERT_EQ(decode_header(input.data(), input.size(), std::nullopt, header), header_status::ok);
    // Lowering the length after decoding cuts "hello!" to "hel". The zero byte then replaces the
    // 'e', leaving "h" even though the length is 6 again.
    header.comment_length = 3;
    EXPECT_EQ(decode_comment(input.data(), input.size(), header).view(), "hel");
    input[comment_offset + 1] = 0;
    header.comment_length = 6;
    EXPECT_EQ(decode_comment(input.data(), input.size(), header).view(), "h");
    // The record still announces 6 bytes here, so the buffer size has to limit the read as well.
    EXPECT_EQ(decode_comment(nullptr, 0, header).view(), "");
}

}  // namespace
}  // namespace qevr
