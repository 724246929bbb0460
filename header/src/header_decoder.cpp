#include "qevr/header_decoder.hpp"

#include <algorithm>
#include <cstddef>

#include "header_format.hpp"
#include "layout_fields.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

static_assert(max_header_size == fmt::qevrpcm::header_size);
static_assert(max_comment_size == sizeof(comment_text::bytes) - 1);

}  // namespace

header_status decode_header(const void* bytes, std::size_t size,
                            std::optional<std::uint64_t> stream_size, audio_header& header) {
    const fmt::header_bytes prefix = header_prefix(bytes, size);
    const std::optional<header_layout> layout = recognise_layout(prefix);
    if (!layout) {
        return header_status::not_recognised;
    }
    header = *layout == header_layout::adpcm ? decode_adpcm(prefix, adpcm_data_length(stream_size))
                                             : decode_qevrpcm(prefix);
    return header_status::ok;
}

comment_text decode_comment(const void* bytes, std::size_t size, const audio_header& header) {
    // Sizes are unsigned: without this test, 10 - 18 would wrap to a huge count and the comment
    // would be read past the buffer.
    if (bytes == nullptr || size <= comment_offset) {
        return {};
    }
    // With 30 bytes and a comment_length of 200, 12 have arrived.
    const std::size_t arrived = std::min<std::size_t>(size - comment_offset, header.comment_length);
    return comment_from(static_cast<const char*>(bytes) + comment_offset, arrived);
}

}  // namespace qevr
