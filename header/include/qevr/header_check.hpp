#pragma once

#include <cstdint>

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"

namespace qevr {

// The plausibility rules a header breaks; all of them are evaluated.
struct header_problems {
    bool zero_data_length = false;
    bool zero_frequency = false;
    bool bad_channels = false;  // not 1 or 2
    bool bad_version = false;   // below '2' or above the layout's max_version

    [[nodiscard]] constexpr bool any() const {
        return zero_data_length || zero_frequency || bad_channels || bad_version;
    }
};

[[nodiscard]] QEVR_HEADER_EXPORT header_problems find_problems(const audio_header& header);

// Clears header.valid when the header breaks any rule; never sets it back.
QEVR_HEADER_EXPORT void check_header(audio_header& header);

// Only meaningful for a header that passed check_header: it relies on a
// non-zero frequency and a channel count of 1 or 2. Exact for every data
// length; a header with a zero frequency or channel count gives 0:0.
[[nodiscard]] QEVR_HEADER_EXPORT duration compute_duration(const audio_header& header);

// A count that may exceed 64 bits for absurd headers (an ADPCM file of
// petabytes at a few hertz). Then `fits` is false and `value` is the largest
// 64-bit number, never a wrapped one.
struct exact_count {
    std::uint64_t value = 0;
    bool fits = true;
};

// The exact playing time: the sample count (all channels together) and the
// time in whole milliseconds, truncated, which is
// floor(samples * 1000 / (frequency * channels)). Its seconds always equal
// compute_duration's. Both are 0 for a header with any problem.
struct playing_time {
    exact_count samples;
    exact_count milliseconds;
};

[[nodiscard]] QEVR_HEADER_EXPORT playing_time compute_playing_time(const audio_header& header);

}  // namespace qevr
