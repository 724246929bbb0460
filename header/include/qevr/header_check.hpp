#pragma once

#include "qevr/audio_header.hpp"

namespace qevr {

// Clears header.valid when the header is implausible; never sets it back.
void check_header(audio_header& header);

// Only meaningful for a header that passed check_header: it relies on a
// non-zero frequency and a channel count of 1 or 2.
[[nodiscard]] duration compute_duration(const audio_header& header);

}  // namespace qevr
