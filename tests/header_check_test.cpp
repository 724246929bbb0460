/*
 * Runs tables of hand-made headers through check_header, find_problems and compute_duration and
 * compares the results with values worked out beforehand. A row's input becomes an audio_header in
 * header_with, so no file or byte buffer is involved. The same limits appear in the first two
 * tables, once as a single verdict and once as a flag for each rule. The duration table then
 * covers the sample arithmetic, including lengths near the 64-bit limit.
 */
#include "qevr/header_check.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace qevr {
namespace {

using testing::PrintTo;

// The tables fill this by position, so the member order matters: {'4', 5, 2, 300} means version
// '4', 5 Hz, 2 channels and 300 data bytes. The version is the character from the file, not the
// number 4.
struct fields {
    std::uint8_t version;
    std::uint32_t frequency;
    std::uint8_t channels;
    std::uint64_t data_length;
    // Rows that stop after four values get '5' here; the ADPCM rows pass '3' as a fifth value.
    std::uint8_t max_version = '5';
};

// The valid flag keeps its default from audio_header. Since check_header only clears the flag, the
// rows expecting true also depend on that default being true.
audio_header header_with(const fields& f) {
    audio_header header;
    header.version = f.version;
    header.frequency = f.frequency;
    header.channels = f.channels;
    header.data_length = f.data_length;
    header.max_version = f.max_version;
    return header;
}

struct check_case {
    const char* what;
    fields input;
    bool valid;
};

class check_header_test : public ::testing::TestWithParam<check_case> {};

TEST_P(check_header_test, clears_valid_when_any_rule_fails) {
    audio_header header = header_with(GetParam().input);
    check_header(header);
    EXPECT_EQ(header.valid, GetParam().valid);
}

// Most rows change one value of an accepted header, so a failure points at one rule. Channels pass
// at 1 and 2 and fail at 0 and 3. Versions pass from '2' up to max_version inclusive: '4' passes
// under the default '5' but fails when the row sets the limit to '3'.
INSTANTIATE_TEST_SUITE_P(
    rules, check_header_test,
    ::testing::Values(check_case{"plausible", {'4', 5, 2, 300}, true},
                      check_case{"zero_data_length", {'4', 5, 2, 0}, false},
                      check_case{"zero_frequency", {'4', 0, 2, 300}, false},
                      check_case{"zero_channels", {'4', 5, 0, 300}, false},
                      check_case{"one_channel", {'4', 5, 1, 300}, true},
                      check_case{"three_channels", {'4', 5, 3, 300}, false},
                      check_case{"version_1", {'1', 5, 1, 300}, false},
                      check_case{"version_2", {'2', 5, 1, 300}, true},
                      check_case{"version_5", {'5', 5, 1, 300}, true},
                      check_case{"version_6", {'6', 5, 1, 300}, false},
                      check_case{"version_zero_byte", {0, 5, 1, 300}, false},
                      check_case{"version_high_byte_is_unsigned", {0xB5, 5, 1, 300}, false},
                      check_case{"adpcm_version_3", {'3', 5, 1, 300, '3'}, true},
                      check_case{"adpcm_version_4", {'4', 5, 1, 300, '3'}, false},
                      check_case{"adpcm_version_6", {'6', 5, 1, 300, '3'}, false}),
    testing::case_name{});

TEST(check_header, never_sets_valid_back) {
    audio_header header = header_with({'4', 5, 2, 300});
    // The rest of this header is plausible, so a true result could only come from check_header
    // setting the flag again.
    header.valid = false;
    check_header(header);
    EXPECT_FALSE(header.valid);
}

struct problems_case {
    const char* what;
    fields input;
    header_problems expected;
};

class find_problems_test : public ::testing::TestWithParam<problems_case> {};

TEST_P(find_problems_test, names_every_rule_broken) {
    const header_problems got = find_problems(header_with(GetParam().input));
    const header_problems& expected = GetParam().expected;
    EXPECT_EQ(got.zero_data_length, expected.zero_data_length);
    EXPECT_EQ(got.zero_frequency, expected.zero_frequency);
    EXPECT_EQ(got.bad_channels, expected.bad_channels);
    EXPECT_EQ(got.bad_version, expected.bad_version);
    EXPECT_EQ(got.any(), expected.any());
}

// Flags not named in a row are expected to be false, so a rule reported by mistake fails too. The
// last row breaks all four rules and shows that the search goes on after the first one found.
INSTANTIATE_TEST_SUITE_P(
    rules, find_problems_test,
    ::testing::Values(
        problems_case{"none", {'4', 5, 2, 300}, {}},
        problems_case{"zero_data_length", {'4', 5, 2, 0}, {.zero_data_length = true}},
        problems_case{"zero_frequency", {'4', 0, 2, 300}, {.zero_frequency = true}},
        problems_case{"zero_channels", {'4', 5, 0, 300}, {.bad_channels = true}},
        problems_case{"three_channels", {'4', 5, 3, 300}, {.bad_channels = true}},
        problems_case{"version_above_the_layouts", {'4', 5, 1, 300, '3'}, {.bad_version = true}},
        problems_case{"version_below_2", {'1', 5, 1, 300}, {.bad_version = true}},
        problems_case{"all_at_once",
                      {0, 0, 0, 0},
                      {.zero_data_length = true,
                       .zero_frequency = true,
                       .bad_channels = true,
                       .bad_version = true}}),
    testing::case_name{});

struct duration_case {
    const char* what;
    fields input;
    std::uint64_t minutes;
    std::uint32_t seconds;
};

class compute_duration_test : public ::testing::TestWithParam<duration_case> {};

TEST_P(compute_duration_test, divides_samples_by_frequency_then_channels) {
    const duration d = compute_duration(header_with(GetParam().input));
    EXPECT_EQ(d.minutes, GetParam().minutes);
    EXPECT_EQ(d.seconds, GetParam().seconds);
}

// Four samples a byte at this length exceeds 64 bits, so a plain 64-bit product would wrap and
// give the wrong minutes.
constexpr std::uint64_t max_length = std::numeric_limits<std::uint64_t>::max();

// For version 3, 152 bytes hold 50 whole groups of 3, which give 400 samples, or 10 seconds at 40
// Hz. For 4 over 4 GiB, 2^31 groups give 2^34 samples; dividing by 8000 and then by 2 leaves
// 1073741 seconds, which is 17895:41. One GiB of version 2 gives exactly 2^32 samples, which would
// wrap to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    playing_times, compute_duration_test,
    ::testing::Values(
        // version 2: 4 samples a byte
        duration_case{"v2_600_samples_6_seconds", {'2', 100, 1, 150}, 0, 6},
        // version 3: 8 samples each 3 bytes, leftover bytes add nothing
        duration_case{"v3_two_bytes_left_over", {'3', 40, 1, 152}, 0, 10},
        duration_case{"v3_seventh_byte_adds_nothing", {'3', 16, 1, 7}, 0, 1},
        duration_case{"v3_sixteen_samples", {'3', 1, 1, 7}, 0, 16},
        // versions 4 and 5: 2 samples a byte
        duration_case{"v4_stereo_one_minute", {'4', 5, 2, 300}, 1, 0},
        duration_case{"v5_like_v4", {'5', 5, 2, 300}, 1, 0},
        duration_case{"59_seconds", {'4', 2, 1, 59}, 0, 59},
        duration_case{"60_seconds", {'4', 2, 1, 60}, 1, 0},
        duration_case{"599_seconds", {'4', 2, 1, 599}, 9, 59},
        duration_case{"two_hours", {'4', 8000, 1, std::uint64_t{7200} * 4000}, 120, 0},
        duration_case{"fewer_samples_than_frequency", {'4', 1000, 1, 100}, 0, 0},
        // Lengths whose sample count does not fit 32 bits.
        duration_case{"v2_one_gibibyte", {'2', 1, 1, std::uint64_t{1} << 30}, 71582788, 16},
        duration_case{
            "v3_over_4_gibibytes", {'3', 8000, 2, 3 * (std::uint64_t{1} << 31)}, 17895, 41},
        duration_case{"v2_largest_length", {'2', 1, 1, max_length}, 1229782938247303441U, 0},
        duration_case{"v3_largest_length", {'3', 1, 1, max_length}, 819855292164868960U, 40},
        // Headers that fail the check have no playing time, and no division by zero.
        duration_case{"zero_frequency", {'4', 0, 2, 300}, 0, 0},
        duration_case{"zero_channels", {'4', 5, 0, 300}, 0, 0}),
    testing::case_name{});

}  // namespace
}  // namespace qevr
