#include "qevr/header_check.hpp"

#include <cstdint>
#include <limits>

namespace qevr {
namespace {

constexpr std::uint8_t min_version = '2';
constexpr std::uint8_t max_channels = 2;
constexpr std::uint64_t seconds_per_minute = 60;
constexpr std::uint64_t milliseconds_per_second = 1000;
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// How many samples the audio data carries follows from the version: version
// 2 packs 4 samples into a byte, version 3 packs 8 into a group of 3 bytes
// (1 or 2 bytes left over add nothing), versions 4 and 5 pack 2 into a byte.
struct sample_group {
    std::uint64_t bytes;
    std::uint64_t samples;
};

constexpr sample_group group_of(std::uint8_t version) {
    switch (version) {
    case '2':
        return {1, 4};
    case '3':
        return {3, 8};
    default:
        return {1, 2};
    }
}

// floor(units * factor / divisor) without forming the product, which may
// need 67 bits: with units = q * divisor + r, the result is q * factor +
// floor(r * factor / divisor), and r * factor stays small as long as
// divisor * factor fits in 64 bits. Only q * factor can overflow.
exact_count scaled_quotient(std::uint64_t units, std::uint64_t factor, std::uint64_t divisor) {
    const std::uint64_t whole = units / divisor;
    const std::uint64_t part = units % divisor * factor / divisor;
    if (whole > (largest - part) / factor) {
        return {.value = largest, .fits = false};
    }
    return {.value = whole * factor + part, .fits = true};
}

// Samples per second over all channels. Below 2^40 for any header, so that
// it can be scaled by 60 or 1000 in 64 bits.
std::uint64_t sample_rate(const audio_header& header) {
    return std::uint64_t{header.frequency} * header.channels;
}

}  // namespace

header_problems find_problems(const audio_header& header) {
    return {
        .zero_data_length = header.data_length == 0,
        .zero_frequency = header.frequency == 0,
        .bad_channels = header.channels == 0 || header.channels > max_channels,
        .bad_version = header.version < min_version || header.version > header.max_version,
    };
}

void check_header(audio_header& header) {
    if (find_problems(header).any()) {
        header.valid = false;
    }
}

// Minutes and seconds come straight from the whole groups of samples, so
// that no intermediate count has to hold the full sample count.
duration compute_duration(const audio_header& header) {
    const std::uint64_t rate = sample_rate(header);
    if (rate == 0) {
        return {};
    }
    const sample_group group = group_of(header.version);
    const std::uint64_t groups = header.data_length / group.bytes;
    const std::uint64_t per_minute = rate * seconds_per_minute;
    // floor(n / rate) mod 60 == floor((n mod 60 * rate) / rate).
    const std::uint64_t within_minute = groups % per_minute * group.samples % per_minute;
    return {
        .minutes = scaled_quotient(groups, group.samples, per_minute).value,
        .seconds = static_cast<std::uint32_t>(within_minute / rate),
    };
}

playing_time compute_playing_time(const audio_header& header) {
    if (find_problems(header).any()) {
        return {};
    }
    const sample_group group = group_of(header.version);
    const std::uint64_t groups = header.data_length / group.bytes;
    return {
        .samples = scaled_quotient(groups, group.samples, 1),
        .milliseconds =
            scaled_quotient(groups, group.samples * milliseconds_per_second, sample_rate(header)),
    };
}

}  // namespace qevr
