#pragma once

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"
// compute_playing_time was declared here before it had a header of its own.
#include "qevr/playing_time.hpp"

namespace qevr {

// The plausibility rules a header breaks; all of them are evaluated.
struct header_problems {
    bool zero_data_length = false;  // no audio data
    bool zero_frequency = false;    // no samples per second
    bool bad_channels = false;      // not 1 or 2
    bool bad_version = false;       // below '2' or above the layout's max_version

    // True when the header breaks any rule: it has no playing time.
    [[nodiscard]] constexpr bool any() const {
        return zero_data_length || zero_frequency || bad_channels || bad_version;
    }
};

// Which rules `header` breaks; changes nothing.
[[nodiscard]] QEVR_HEADER_EXPORT header_problems find_problems(const audio_header& header);

// Clears header.valid when the header breaks any rule; never sets it back.
QEVR_HEADER_EXPORT void check_header(audio_header& header);

// Only meaningful for a header that passed check_header: it relies on a
// non-zero frequency and a channel count of 1 or 2. Exact for every data
// length; a header with a zero frequency or channel count gives 0:0.
[[nodiscard]] QEVR_HEADER_EXPORT duration compute_duration(const audio_header& header);

}  // namespace qevr
