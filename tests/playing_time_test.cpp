// The playing time against an independent reference that forms the full
// sample count in 128 bits, by schoolbook multiplication and bit-by-bit long
// division, so that neither a wrap nor a wrong split of the library's 64-bit
// arithmetic can pass unseen, on any target.
#include "qevr/header_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qevr {
namespace {

// Also what an exact_count holds when its true value does not fit, so expect_count compares
// against it.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// A 128-bit unsigned value, high * 2^64 + low. The high word comes first in braces: wide{0, n} is
// n.
struct wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// Exact for any factor below 2^32.
wide times(wide value, std::uint32_t factor) {
    // The low word is multiplied in two 32-bit halves, because a product of two values below 2^32
    // always fits in 64 bits.
    const std::uint64_t low_part = (value.low & 0xFFFFFFFFU) * factor;
    const std::uint64_t high_part = (value.low >> 32U) * factor;
    wide product;
    // high_part counts units of 2^32: its lower half belongs in the low word, its upper half in
    // the high word. For max64 times 4 this gives low = 2^64 - 4 and high = 3.
    product.low = low_part + (high_part << 32U);
    // An unsigned sum that wrapped is smaller than either addend, which is how the lost carry is
    // found.
    const std::uint64_t carry = product.low < low_part ? 1 : 0;
    // This word has room to spare here: samples stay below 2^66, so even times 1000 they stay
    // below 2^76.
    product.high = value.high * factor + (high_part >> 32U) + carry;
    return product;
}

// Exact for any divisor below 2^63.
wide divided(wide value, std::uint64_t divisor) {
    wide quotient;
    std::uint64_t remainder = 0;
    // Long division from the top bit down: each bit joins the remainder, and the quotient gets a 1
    // where the divisor can be taken off. 7 / 3 leaves remainders 1, 0, 1 over its last three bits
    // and sets only bit 1, so the quotient is 2.
    for (int bit = 127; bit >= 0; --bit) {
        const std::uint64_t word = bit >= 64 ? value.high : value.low;
        // The remainder is below the divisor before each shift, so after it it is below twice the
        // divisor, which must fit in 64 bits.
        remainder = remainder << 1U | (word >> (static_cast<unsigned>(bit) % 64U) & 1U);
        if (remainder >= divisor) {
            remainder -= divisor;
            (bit >= 64 ? quotient.high : quotient.low) |= std::uint64_t{1}
                                                          << (static_cast<unsigned>(bit) % 64U);
        }
    }
    return quotient;
}

// What both library functions should give: minutes and seconds for compute_duration, samples and
// milliseconds for compute_playing_time. Seconds are the rest below 60 and need no wide value.
struct reference_time {
    wide samples;
    wide milliseconds;
    wide minutes;
    std::uint64_t seconds = 0;
};

// Straight from the format's table: the sample count, then divided by the
// frequency and then by the channel count.
reference_time reference(std::uint8_t version, std::uint32_t frequency, std::uint8_t channels,
                         std::uint64_t data_length) {
    const wide length{0, data_length};
    reference_time r;
    switch (version) {
    case '2':
        r.samples = times(length, 4);
        break;
    case '3':
        // Only whole groups of 3 bytes count, so the division comes first: 7 bytes are 2 groups
        // and 16 samples.
        r.samples = times(divided(length, 3), 8);
        break;
    default:
        r.samples = times(length, 2);
        break;
    }
    // Two rounded-down divisions in a row equal one by the product, and frequency * channels never
    // has to be formed. 600 samples at 5 Hz in 2 channels: 120, then 60 seconds. Both divisors
    // must be above zero.
    const wide total_seconds = divided(divided(r.samples, frequency), channels);
    r.minutes = divided(total_seconds, 60);
    // The low words are enough: the difference is below 60, and unsigned subtraction gives it
    // right even if the high words are not zero.
    r.seconds = total_seconds.low - times(r.minutes, 60).low;
    // Multiplied before dividing, or the fraction of a second would be lost: 8 samples at 3 Hz in
    // stereo give 1333 ms, not 1000.
    r.milliseconds = divided(divided(times(r.samples, 1000), frequency), channels);
    return r;
}

audio_header header_of(std::uint8_t version, std::uint32_t frequency, std::uint8_t channels,
                       std::uint64_t data_length) {
    audio_header header;
    header.version = version;
    header.frequency = frequency;
    header.channels = channels;
    header.data_length = data_length;
    // Version '6', used below as a header with a problem, depends on lying above this.
    header.max_version = '5';
    return header;
}

void expect_count(const exact_count& got, const wide& expected, const std::string& what) {
    // A count of exactly max64 still fits, so the value alone cannot tell it from one that was cut
    // off; both fields are checked.
    EXPECT_EQ(got.fits, expected.high == 0) << what;
    EXPECT_EQ(got.value, expected.high == 0 ? expected.low : max64) << what;
}

// compute_duration, compute_playing_time and the reference all agree, and
// the whole seconds are the milliseconds divided by 1000.
void expect_agrees(std::uint8_t version, std::uint32_t frequency, std::uint8_t channels,
                   std::uint64_t data_length) {
    const std::string what = std::string("version ") + static_cast<char>(version) + ", frequency " +
                             std::to_string(frequency) + ", channels " + std::to_string(channels) +
                             ", length " + std::to_string(data_length);
    const audio_header header = header_of(version, frequency, channels, data_length);
    const reference_time expected = reference(version, frequency, channels, data_length);

    const duration d = compute_duration(header);
    // At most 4 * max64 samples at 1 Hz, divided by 60, fit in 64 bits. This guards the comparison
    // of the low word alone.
    ASSERT_EQ(expected.minutes.high, 0U) << what;
    EXPECT_EQ(d.minutes, expected.minutes.low) << what;
    EXPECT_EQ(d.seconds, expected.seconds) << what;

    const playing_time exact = compute_playing_time(header);
    expect_count(exact.samples, expected.samples, what);
    expect_count(exact.milliseconds, expected.milliseconds, what);
    // A millisecond count that did not fit is only max64 and says nothing about the minutes and
    // seconds.
    if (exact.milliseconds.fits) {
        const std::uint64_t whole_seconds = exact.milliseconds.value / 1000;
        EXPECT_EQ(whole_seconds / 60, d.minutes) << what;
        EXPECT_EQ(whole_seconds % 60, d.seconds) << what;
    }
}

// Versions are the digit characters of the header, not the numbers 2 to 5.
constexpr std::uint8_t versions[] = {'2', '3', '4', '5'};
constexpr std::uint8_t channel_counts[] = {1, 2};

// Where a 32-bit or 64-bit sample count, or a product with 1000, would wrap.
std::vector<std::uint64_t> boundary_lengths() {
    std::vector<std::uint64_t> lengths{0, 1, 2, 3, 7, 150, 152, 300};
    // Bytes times samples a byte reach the edge exactly: 2^30 * 4, 2^31 * 2 and 3 * 2^29 / 3 * 8
    // are all 2^32, and 2^62 * 4 and 3 * 2^61 / 3 * 8 are 2^64.
    for (const std::uint64_t edge :
         {std::uint64_t{1} << 30, std::uint64_t{3} << 29, std::uint64_t{1} << 31,
          std::uint64_t{1} << 32, std::uint64_t{1} << 61, std::uint64_t{1} << 62,
          std::uint64_t{3} << 61, max64 / 1000, max64 / 8000}) {
        lengths.insert(lengths.end(), {edge - 1, edge, edge + 1});
    }
    lengths.insert(lengths.end(), {max64 - 1, max64});
    return lengths;
}

TEST(playing_time, agrees_with_a_wide_reference_at_every_boundary) {
    for (const std::uint64_t length : boundary_lengths()) {
        // 1 Hz gives the longest times; at 0xFFFFFFFF Hz, frequency times two channels no longer
        // fits in 32 bits.
        for (const std::uint32_t frequency : {1U, 3U, 1000U, 8000U, 44100U, 0xFFFFFFFFU}) {
            for (const std::uint8_t version : versions) {
                for (const std::uint8_t channels : channel_counts) {
                    expect_agrees(version, frequency, channels, length);
                }
            }
        }
    }
}

TEST(playing_time, agrees_with_a_wide_reference_on_random_headers) {
    // A fixed seed, so that a failing header turns up again on the next run.
    std::mt19937_64 random(20261220);
    // Random widths, so that small and huge values are both common.
    const auto random_bits = [&random](unsigned max_bits) {
        const auto bits = static_cast<unsigned>(random() % (max_bits + 1));
        // Zero bits are a case of their own, since shifting a 64-bit value by 64 is undefined.
        return bits == 0 ? 0 : random() >> (64U - bits);
    };
    for (int i = 0; i < 20000; ++i) {
        const auto frequency = static_cast<std::uint32_t>(random_bits(32));
        // Frequency 0 becomes 1, because the reference divides by it; the zero case has its own
        // tests below.
        expect_agrees(versions[random() % 4], frequency == 0 ? 1 : frequency,
                      channel_counts[random() % 2], random_bits(64));
    }
}

TEST(playing_time, says_when_a_count_does_not_fit) {
    // Version 2 at 1 Hz: 4 samples and 4000 ms a byte.
    const playing_time huge = compute_playing_time(header_of('2', 1, 1, max64));
    EXPECT_FALSE(huge.samples.fits);
    EXPECT_FALSE(huge.milliseconds.fits);
    EXPECT_EQ(huge.milliseconds.value, max64);

    // The division rounds down, so this length times 4000 stays 3615 below max64. A value that was
    // cut off to max64 would therefore be noticed, and one byte more no longer fits.
    const playing_time largest_that_fits = compute_playing_time(header_of('2', 1, 1, max64 / 4000));
    EXPECT_TRUE(largest_that_fits.milliseconds.fits);
    EXPECT_EQ(largest_that_fits.milliseconds.value, max64 / 4000 * 4000);
    EXPECT_FALSE(compute_playing_time(header_of('2', 1, 1, max64 / 4000 + 1)).milliseconds.fits);
}

TEST(playing_time, is_exact_to_the_millisecond) {
    // 8 samples in 3 bytes at 3 Hz, stereo: 8 / 6 s.
    const playing_time t = compute_playing_time(header_of('3', 3, 2, 3));
    EXPECT_EQ(t.samples.value, 8U);
    // 8000 / 6 is 1333.3, rounded down.
    EXPECT_EQ(t.milliseconds.value, 1333U);
}

TEST(playing_time, is_zero_for_a_header_with_problems) {
    // Each header has a single thing wrong: no frequency, 0 or 3 channels, a version above
    // max_version, or no data.
    for (const audio_header& header :
         {header_of('4', 0, 1, 300), header_of('4', 5, 0, 300), header_of('4', 5, 3, 300),
          header_of('6', 5, 1, 300), header_of('4', 5, 1, 0)}) {
        const playing_time t = compute_playing_time(header);
        EXPECT_EQ(t.samples.value, 0U);
        EXPECT_EQ(t.milliseconds.value, 0U);
    }
}

TEST(compute_duration, gives_no_time_rather_than_divide_by_zero) {
    const duration d = compute_duration(header_of('4', 0, 1, 300));
    EXPECT_EQ(d.minutes, 0U);
    EXPECT_EQ(d.seconds, 0U);
}

}  // namespace
}  // namespace qevr
