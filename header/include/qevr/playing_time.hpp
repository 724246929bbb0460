#pragma once

#include <cstdint>

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"

namespace qevr {

// A count that may exceed 64 bits for absurd headers (an ADPCM file of
// petabytes at a few hertz). Then `fits` is false and `value` is the largest
// 64-bit number, never a wrapped one.
struct exact_count {
    std::uint64_t value = 0;
    bool fits = true;  // false: the true count is above 2^64 - 1
};

// The exact playing time: the sample count (all channels together) and the
// time in whole milliseconds, truncated, which is
// floor(samples * 1000 / (frequency * channels)).
struct playing_time {
    exact_count samples;
    exact_count milliseconds;
};

// Its seconds always equal compute_duration's. Both counts are 0 for a
// header that breaks any plausibility rule (find_problems).
[[nodiscard]] QEVR_HEADER_EXPORT playing_time compute_playing_time(const audio_header& header);

}  // namespace qevr
