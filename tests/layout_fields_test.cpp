/*
 * Checks how a fixed-size header buffer is told apart as ADPCM or QEVRPCM and how its bytes become
 * an audio_header. The tests build each buffer as a magic, a version byte and big-endian numbers,
 * with zeros after them, then hand it straight to the recogniser or to one decoder, so no file is
 * opened. Tables of cases drive the checks on the magic, the format name and the ADPCM data
 * length; single tests pin the other fields. The cases share no state and can run in any order.
 */
#include "layout_fields.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

namespace qevr {
namespace {

using testing::PrintTo;

using header_format::header_bytes;

// The zeroed buffer the reader fills, with `prefix` read into its start.
header_bytes buffer_of(std::initializer_list<std::uint8_t> prefix) {
    // The braces zero every byte, which the cases for short files and zero versions rely on. The
    // prefix must fit in header_bytes, as the copy below does not check its length.
    header_bytes bytes{};
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return bytes;
}

struct layout_case {
    const char* what;
    header_bytes bytes;
    std::optional<header_layout> expected;  // empty: neither magic
};

class recognise_layout_test : public ::testing::TestWithParam<layout_case> {};

TEST_P(recognise_layout_test, looks_at_the_whole_magic) {
    // Compares optionals, so a case expecting nullopt fails if either layout is returned.
    EXPECT_EQ(recognise_layout(GetParam().bytes), GetParam().expected);
}

// The near misses fix how much of the magic counts: QEVRPCN differs only in its seventh byte, and
// QEVRP is followed by zeros. A magic with a zero version byte is still recognised.
INSTANTIATE_TEST_SUITE_P(
    magics, recognise_layout_test,
    ::testing::Values(
        layout_case{"adpcm", buffer_of({'A', 'D', 'P', 'C', 'M', '3'}), header_layout::adpcm},
        layout_case{"adpcm_magic_alone", buffer_of({'A', 'D', 'P', 'C', 'M'}),
                    header_layout::adpcm},
        layout_case{"qevrpcm", buffer_of({'Q', 'E', 'V', 'R', 'P', 'C', 'M', '4'}),
                    header_layout::qevrpcm},
        layout_case{"qevrpc_then_other", buffer_of({'Q', 'E', 'V', 'R', 'P', 'C', 'N'}),
                    std::nullopt},
        layout_case{"adpc_then_other", buffer_of({'A', 'D', 'P', 'C', 'X'}), std::nullopt},
        layout_case{"ends_inside_magic", buffer_of({'Q', 'E', 'V', 'R', 'P'}), std::nullopt},
        layout_case{"lower_case", buffer_of({'a', 'd', 'p', 'c', 'm', '2'}), std::nullopt},
        layout_case{"empty", buffer_of({}), std::nullopt}),
    testing::case_name{});

TEST(decode_adpcm, decodes_the_fields_and_keeps_the_defaults) {
    const header_bytes bytes = buffer_of({
        'A', 'D', 'P', 'C', 'M', '3',  // magic, version
        0, 0, 1, 44,                   // frequency 300
    });
    // The ADPCM data length is not among the header's bytes, so the caller passes it in; 200 must
    // come back unchanged.
    const audio_header header = decode_adpcm(bytes, 200);
    EXPECT_EQ(header.layout, header_layout::adpcm);
    EXPECT_EQ(header.format_name.view(), "ADPCM3");
    EXPECT_EQ(header.version, '3');
    // Big-endian: 1 * 256 + 44 = 300.
    EXPECT_EQ(header.frequency, 300U);
    // The bytes after the frequency are all zero, so a channel count of 1 has to come from the
    // decoder and not from the buffer.
    EXPECT_EQ(header.channels, 1U);
    EXPECT_EQ(header.data_length, 200U);
    EXPECT_EQ(header.comment_length, 0U);
    EXPECT_EQ(header.max_version, '3');
    EXPECT_TRUE(header.valid);
}

// The fields sit back to back: frequency at offset 8, channels at 12, data length at 13, comment
// length at 17. Since 13 is no multiple of four, the number has to be put together without
// assuming an aligned address.
TEST(decode_qevrpcm, decodes_every_field_without_regard_to_alignment) {
    const header_bytes bytes = buffer_of({
        'Q', 'E', 'V', 'R', 'P', 'C', 'M', '2',  // magic, version
        0x01, 0x02, 0x03, 0x04,                  // frequency
        2,                                       // channels
        0, 0, 2, 88,                             // data length 600, at offset 13
        7,                                       // comment length
    });
    const audio_header header = decode_qevrpcm(bytes);
    EXPECT_EQ(header.layout, header_layout::qevrpcm);
    EXPECT_EQ(header.format_name.view(), "QEVRPCM2");
    // Four different bytes reveal the byte order; read the other way round they would give
    // 0x04030201.
    EXPECT_EQ(header.frequency, 0x01020304U);
    EXPECT_EQ(header.channels, 2U);
    // 2 * 256 + 88 = 600.
    EXPECT_EQ(header.data_length, 600U);
    EXPECT_EQ(header.comment_length, 7U);
    // The highest version belongs to the layout, not to this file, whose own version is '2'.
    EXPECT_EQ(header.max_version, '5');
}

// Bytes of 0xFF show up sign extension: one widened as a signed value would become -1 and spoil
// the bytes above it. The data length ends in 0xFE so that it cannot be mistaken for the
// frequency.
TEST(decode_qevrpcm, reads_numbers_as_unsigned) {
    const header_bytes bytes = buffer_of({
        'Q', 'E', 'V', 'R', 'P', 'C', 'M', '5',  // magic, version
        0xFF, 0xFF, 0xFF, 0xFF,                  // frequency
        0xFF,                                    // channels
        0xFF, 0xFF, 0xFF, 0xFE,                  // data length
        0xFF,                                    // comment length
    });
    const audio_header header = decode_qevrpcm(bytes);
    EXPECT_EQ(header.frequency, 0xFFFFFFFFU);
    EXPECT_EQ(header.channels, 255U);
    EXPECT_EQ(header.data_length, 0xFFFFFFFEU);
    EXPECT_EQ(header.comment_length, 255U);
}

// The decoder is given no file size, so missing fields are simply the buffer's zeros. The
// frequency is 0x1F40, or 31 * 256 + 64 = 8000.
TEST(decode_qevrpcm, reads_missing_bytes_of_a_short_file_as_zero) {
    const header_bytes bytes = buffer_of({
        'Q', 'E', 'V', 'R', 'P', 'C', 'M', '4',  // magic, version
        0, 0, 0x1F, 0x40,                        // frequency 8000; the file ends here
    });
    const audio_header header = decode_qevrpcm(bytes);
    EXPECT_EQ(header.frequency, 8000U);
    EXPECT_EQ(header.channels, 0U);
    EXPECT_EQ(header.data_length, 0U);
    EXPECT_EQ(header.comment_length, 0U);
}

struct name_case {
    const char* what;
    header_layout layout;
    std::uint8_t version;
    std::string expected;
};

class format_name_test : public ::testing::TestWithParam<name_case> {};

TEST_P(format_name_test, follows_the_layout_and_version) {
    const name_case& c = GetParam();
    header_bytes bytes{};
    // The layout picks both the magic and the decoder, because the version follows five letters in
    // one and seven in the other.
    if (c.layout == header_layout::adpcm) {
        bytes = buffer_of({'A', 'D', 'P', 'C', 'M', c.version});
        // The header is a temporary that lives until the comparison is done, so its view is used
        // here and not kept. The data length of 0 plays no part in the name.
        EXPECT_EQ(decode_adpcm(bytes, 0).format_name.view(), c.expected);
    } else {
        bytes = buffer_of({'Q', 'E', 'V', 'R', 'P', 'C', 'M', c.version});
        EXPECT_EQ(decode_qevrpcm(bytes).format_name.view(), c.expected);
    }
}

// Versions '4' and '5' gain a suffix under QEVRPCM, while ADPCM '4' gains none. A zero version
// adds no character, so the name is the magic's seven or five letters without a trailing NUL;
// other unprintable bytes are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    versions, format_name_test,
    ::testing::Values(
        name_case{"qevrpcm_4_has_fdc_suffix", header_layout::qevrpcm, '4', "QEVRPCM4-FDC"},
        name_case{"qevrpcm_5_has_edc_suffix", header_layout::qevrpcm, '5', "QEVRPCM5-EDC"},
        name_case{"qevrpcm_2_plain", header_layout::qevrpcm, '2', "QEVRPCM2"},
        name_case{"qevrpcm_9_plain", header_layout::qevrpcm, '9', "QEVRPCM9"},
        name_case{"qevrpcm_zero_version_is_magic_alone", header_layout::qevrpcm, 0, "QEVRPCM"},
        name_case{"qevrpcm_high_byte_kept_raw", header_layout::qevrpcm, 0xE9,
                  std::string("QEVRPCM\xE9")},
        name_case{"adpcm_3_plain", header_layout::adpcm, '3', "ADPCM3"},
        name_case{"adpcm_4_has_no_suffix", header_layout::adpcm, '4', "ADPCM4"},
        name_case{"adpcm_zero_version_is_magic_alone", header_layout::adpcm, 0, "ADPCM"},
        name_case{"adpcm_escape_byte_kept_raw", header_layout::adpcm, 0x1B,
                  std::string("ADPCM\x1B")}),
    testing::case_name{});

TEST(decode_adpcm, keeps_max_version_3_whatever_the_version) {
    const header_bytes bytes = buffer_of({'A', 'D', 'P', 'C', 'M', '5'});
    EXPECT_EQ(decode_adpcm(bytes, 1).max_version, '3');
}

struct size_case {
    std::optional<std::uint64_t> file_size;
    std::uint64_t expected;
};

class adpcm_data_length_test : public ::testing::TestWithParam<size_case> {};

// The header takes 10 bytes: five of magic, one of version, four of frequency. Sizes up to 10 give
// 0, where a plain unsigned 9 - 10 would wrap to the largest 64-bit value.
TEST_P(adpcm_data_length_test, is_the_size_after_the_header_and_never_wraps) {
    EXPECT_EQ(adpcm_data_length(GetParam().file_size), GetParam().expected);
}

// Sizes 9, 10 and 11 straddle the end of the header. The case at 2^32 + 10 catches a cut to 32
// bits, which would leave 10 and so a length of 0.
INSTANTIATE_TEST_SUITE_P(
    sizes, adpcm_data_length_test,
    ::testing::Values(size_case{std::nullopt, 0},  // size unknown: a pipe
                      size_case{0, 0}, size_case{9, 0}, size_case{10, 0}, size_case{11, 1},
                      size_case{210, 200},
                      size_case{(std::uint64_t{1} << 32) + 10, std::uint64_t{1} << 32},
                      size_case{std::numeric_limits<std::uint64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max() - 10}));

}  // namespace
}  // namespace qevr
