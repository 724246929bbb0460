#pragma once

#include <cstdint>

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"

namespace qevr {

// Owns the input file from read_header until close. The comment is read
// later from the same open file, where the header left the position. The
// header itself is decoded by decode_header, so a file and the same bytes in
// memory give the same record.
class QEVR_HEADER_EXPORT header_reader {
public:
    header_reader() = default;
    header_reader(const header_reader&) = delete;
    header_reader& operator=(const header_reader&) = delete;
    ~header_reader();

    // Closes a file still open from an earlier call first. After ok and
    // after not_recognised the file stays open until close(). Reads only the
    // header: 10 bytes and a query of the file's size for ADPCM, 18 bytes for
    // QEVRPCM.
    header_status read_header(const char* path, audio_header& header);

    // Call only after ok, with the header's comment_length. A comment cut
    // short by the end of the file holds only the bytes that arrived; the
    // text ends at its first zero byte.
    comment_text read_comment(std::uint8_t comment_length);

    // Closes the file if one is open; calling it again does nothing.
    void close();

private:
    int fd_ = -1;
};

}  // namespace qevr
