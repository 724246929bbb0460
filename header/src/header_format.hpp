#pragma once

// The two on-disk header layouts. Every multi-byte number is unsigned and
// stored most significant byte first; fields are packed with no alignment.
//
// ADPCM (10 bytes):       QEVRPCM (18 bytes, then the comment):
//   0  5  "ADPCM"           0  7  "QEVRPCM"
//   5  1  version           7  1  version
//   6  4  frequency         8  4  frequency
//                          12  1  channels
//                          13  4  audio data length
//                          17  1  comment length
//                          18  n  comment, no terminating zero

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qevr::header_format {

// Both layouts are read into one buffer of the longer header's size.
inline constexpr std::size_t buffer_size = 18;
using header_bytes = std::array<std::uint8_t, buffer_size>;

namespace adpcm {
inline constexpr std::string_view magic = "ADPCM";
inline constexpr std::size_t version_offset = 5;
inline constexpr std::size_t frequency_offset = 6;
inline constexpr std::size_t header_size = 10;
inline constexpr std::uint8_t max_version = '3';
}  // namespace adpcm

namespace qevrpcm {
inline constexpr std::string_view magic = "QEVRPCM";
inline constexpr std::size_t version_offset = 7;
inline constexpr std::size_t frequency_offset = 8;
inline constexpr std::size_t channels_offset = 12;
inline constexpr std::size_t data_length_offset = 13;
inline constexpr std::size_t comment_length_offset = 17;
inline constexpr std::size_t header_size = 18;
inline constexpr std::uint8_t max_version = '5';

// Versions 4 and 5 carry a suffix: a hyphen, the character whose code is
// that of 'z' minus the version's code, then "DC" (QEVRPCM4-FDC).
inline constexpr std::uint8_t suffix_base = 'z';
inline constexpr std::string_view suffix_tail = "DC";
}  // namespace qevrpcm

// The header is read in two steps: the ADPCM header's length first, then the
// rest of the QEVRPCM header once its magic has been seen.
inline constexpr std::size_t first_read_size = adpcm::header_size;

static_assert(adpcm::version_offset == adpcm::magic.size());
static_assert(qevrpcm::version_offset == qevrpcm::magic.size());
static_assert(qevrpcm::header_size == buffer_size);
static_assert(first_read_size <= buffer_size);

}  // namespace qevr::header_format
