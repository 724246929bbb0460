#include "qevr/header_check.hpp"

#include <cstdint>

namespace qevr {
namespace {

// Wide enough that no data length the record can hold overflows the sample
// count (version 3 multiplies by 8/3, version 2 by 4).
__extension__ using wide_count = unsigned __int128;

constexpr std::uint8_t min_version = '2';
constexpr std::uint64_t max_channels = 2;
constexpr std::uint64_t seconds_per_minute = 60;

// How many samples the audio data carries follows from the version:
// version 2 packs 4 samples into a byte, version 3 packs 8 into 3 bytes
// (1 or 2 bytes left over add nothing), versions 4 and 5 pack 2.
wide_count sample_count(std::uint8_t version, std::uint64_t data_length) {
    const wide_count length = data_length;
    switch (version) {
    case '2':
        return length * 4;
    case '3':
        return length / 3 * 8;
    default:
        return length * 2;
    }
}

}  // namespace

void check_header(audio_header& header) {
    const bool empty = header.data_length == 0 || header.frequency == 0;
    const bool bad_channels = header.channels == 0 || header.channels > max_channels;
    const bool bad_version = header.version < min_version || header.version > header.max_version;
    if (empty || bad_channels || bad_version) {
        header.valid = false;
    }
}

duration compute_duration(const audio_header& header) {
    const wide_count total_seconds =
        sample_count(header.version, header.data_length) / header.frequency / header.channels;
    return {
        .minutes = static_cast<std::uint64_t>(total_seconds / seconds_per_minute),
        .seconds = static_cast<std::uint32_t>(total_seconds % seconds_per_minute),
    };
}

}  // namespace qevr
