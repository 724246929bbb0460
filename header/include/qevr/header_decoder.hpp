#pragma once

// Decoding a header that is already in memory: the first bytes of a file,
// an upload, an archive member or a network stream. header_reader does the
// same for a file named by its path.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"

namespace qevr {

// The longer (QEVRPCM) header's size; its comment starts right after it.
inline constexpr std::size_t max_header_size = 18;
inline constexpr std::size_t comment_offset = max_header_size;
inline constexpr std::size_t max_comment_size = 255;

// Decodes the header at the start of `bytes`, which may be shorter than a
// header: the missing bytes count as zero, as for a file cut short. The
// ADPCM layout stores no data length: it is `stream_size` (the whole file's
// size in bytes) minus the 10 header bytes, and 0 when the size is unknown
// or smaller than the header. Returns ok with `header` filled, or
// not_recognised when neither magic matches (`header` is left untouched).
// `bytes` may be null when `size` is 0.
QEVR_HEADER_EXPORT header_status decode_header(const void* bytes, std::size_t size,
                                               std::optional<std::uint64_t> stream_size,
                                               audio_header& header);

// The comment of a header decoded from the same `bytes`: the bytes from
// comment_offset on, at most header.comment_length of them and as far as
// the buffer reaches, up to the first zero byte. Empty when the header
// announces no comment (an ADPCM header never does).
QEVR_HEADER_EXPORT comment_text decode_comment(const void* bytes, std::size_t size,
                                               const audio_header& header);

}  // namespace qevr
