#include "memory_verdict.hpp"

#include "qevr/header_check.hpp"
#include "qevr/header_decoder.hpp"
#include "qevr/playing_time.hpp"

namespace qevr::python {

file_inspection inspect_memory(const void* bytes, std::size_t size,
                               std::optional<std::uint64_t> stream_size) {
    file_inspection result;
    result.kind = file_kind::other;
    result.file_size = stream_size;
    if (decode_header(bytes, size, stream_size, result.header) != header_status::ok) {
        result.status = header_status::not_recognised;
        return result;
    }
    result.status = header_status::ok;
    result.comment = decode_comment(bytes, size, result.header);
    result.problems = find_problems(result.header);
    check_header(result.header);
    if (!result.problems.any()) {
        result.time = compute_playing_time(result.header);
    }
    // An ADPCM header's data length is whatever follows it, so only a
    // QEVRPCM header can announce more than the stream holds.
    result.truncated =
        stream_size && result.header.layout == header_layout::qevrpcm &&
        *stream_size < comment_offset + result.header.comment_length + result.header.data_length;
    return result;
}

}  // namespace qevr::python
