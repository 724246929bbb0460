#pragma once

// Builders for header files, for the tests that need many of them; the
// decoder's own tests spell their bytes out field by field.

#include <cstdint>
#include <string_view>

#include "temp_dir.hpp"

namespace qevr::testing {

struct qevrpcm_fields {
    std::uint8_t version = '4';
    std::uint32_t frequency = 5;
    std::uint8_t channels = 2;
    std::uint32_t data_length = 300;
    std::string_view comment;
};

// The 18-byte header, the comment length taken from the comment's size.
bytes qevrpcm_file(const qevrpcm_fields& fields);

// A whole recording: qevrpcm_file followed by the audio data it announces,
// so that QEVR_scan does not find it truncated.
bytes qevrpcm_recording(const qevrpcm_fields& fields);

// The 10-byte header followed by `data_length` bytes of audio data.
bytes adpcm_file(std::uint8_t version, std::uint32_t frequency, std::size_t data_length);

void append_be32(bytes& out, std::uint32_t value);

}  // namespace qevr::testing
