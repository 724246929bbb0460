#pragma once

// The fields of each layout, taken from header bytes already in memory and
// apart from any file access, so that both layouts can be tested and fuzzed
// on plain buffers. decode_header (the public decoder) is built on these.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "header_format.hpp"
#include "qevr/audio_header.hpp"

namespace qevr {

// The zeroed buffer a header is decoded from: the first `size` bytes of
// `bytes` (which may be null when `size` is 0), and zero for the bytes a
// short input lacks.
[[nodiscard]] header_format::header_bytes header_prefix(const void* bytes, std::size_t size);

// Looks only at the magic; the first read has filled enough for both.
// Empty when neither magic matches.
[[nodiscard]] std::optional<header_layout> recognise_layout(
    const header_format::header_bytes& bytes);

// An ADPCM header does not store its data length: the caller passes what it
// learnt from the file.
[[nodiscard]] audio_header decode_adpcm(const header_format::header_bytes& bytes,
                                        std::uint64_t data_length);

[[nodiscard]] audio_header decode_qevrpcm(const header_format::header_bytes& bytes);

// The audio data of an ADPCM file is everything after its header. A file
// shorter than the header, or one whose size is unknown (a pipe), has none.
[[nodiscard]] std::uint64_t adpcm_data_length(std::optional<std::uint64_t> stream_size);

// The comment text from the bytes that arrived: it ends at the first zero
// byte, as the format stores no terminator.
[[nodiscard]] comment_text comment_from(const char* arrived, std::size_t size);

}  // namespace qevr
