#pragma once

#include <cstdint>

#include "qevr/audio_header.hpp"
#include "qevr/header_export.hpp"

namespace qevr {

// Reads a header step by step from a file it holds open, exactly the bytes
// the header needs and later exactly the comment's: what a report on one
// file that prints the fields before the comment wants. The header itself is
// decoded by decode_header, so a file and the same bytes in memory give the
// same record. inspect_descriptor (file_inspection.hpp) reads a whole file's
// verdict in one call instead.
class QEVR_HEADER_EXPORT header_reader {
public:
    header_reader() = default;
    header_reader(const header_reader&) = delete;
    header_reader& operator=(const header_reader&) = delete;
    ~header_reader();

    // Opens `path` and reads its header. Closes or lets go of a file held
    // from an earlier call first. After ok, not_recognised and read_failed
    // the file stays open until close(). Reads only the header: 10 bytes and
    // a query of the file's size for ADPCM, 18 bytes for QEVRPCM.
    header_status read_header(const char* path, audio_header& header);

    // The same for `fd`, a descriptor the caller opened and owns: the reader
    // reads from its current position and never closes it; close() only
    // lets it go. Never open_failed.
    header_status read_header_fd(int fd, audio_header& header);

    // Call only after ok, with the header's comment_length. A comment cut
    // short by the end of the file holds only the bytes that arrived; the
    // text ends at its first zero byte. ok, or read_failed when reading
    // failed, with `comment` holding what arrived before the error.
    header_status read_comment(std::uint8_t comment_length, comment_text& comment);

    // read_comment for a caller that does not need to tell a read error
    // from a comment cut short.
    comment_text read_comment(std::uint8_t comment_length);

    // Closes the file if the reader opened it, lets go of a caller's
    // descriptor; calling it again does nothing.
    void close();

private:
    int fd_ = -1;
    bool owns_fd_ = false;
};

}  // namespace qevr
