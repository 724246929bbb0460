#pragma once

// The one verdict on a file's header, whichever face of the library gives
// it: the inspections, from the bytes they read or were handed, and
// QEVR_info, which reads its header through header_reader. Inline and built
// on the library's exported calls alone, so that the tool takes the same
// verdict from a shared library without the library exporting more.

#include <cstddef>
#include <cstdint>

#include "qevr/file_inspection.hpp"
#include "qevr/header_check.hpp"
#include "qevr/header_decoder.hpp"
#include "qevr/playing_time.hpp"

namespace qevr {

[[nodiscard]] inline bool announces_more_than(std::uint64_t size, const audio_header& header) {
    return header.layout == header_layout::qevrpcm &&
           size < comment_offset + header.comment_length + header.data_length;
}

// The verdict on result.header, once it is decoded: its problems, its
// `valid`, its playing time and whether the file, of result.file_size
// where known, is cut short.
inline void judge_header(file_inspection& result) {
    result.status = header_status::ok;
    result.problems = find_problems(result.header);
    check_header(result.header);
    if (!result.problems.any()) {
        result.time = compute_playing_time(result.header);
    }
    result.truncated = result.file_size && announces_more_than(*result.file_size, result.header);
}

// The verdict on a file whose first `size` bytes are `bytes`, at least as
// many as its header and comment take where it has them.
inline void judge_bytes(file_inspection& result, const char* bytes, std::size_t size) {
    if (decode_header(bytes, size, result.file_size, result.header) != header_status::ok) {
        result.status = header_status::not_recognised;
        return;
    }
    result.comment = decode_comment(bytes, size, result.header);
    judge_header(result);
}

}  // namespace qevr
