#include "qevr/header_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "layout_fields.hpp"
#include "qevr/header_decoder.hpp"
#include "read_fully.hpp"
#include "read_sequence.hpp"

namespace qevr {
namespace {

// Up to the header alone: the position is then where the comment starts,
// for read_comment.
header_status read_header_bytes(int fd, audio_header& header) {
    file_start start;
    std::optional<std::uint64_t> size;
    read_file_start({.fd = fd}, start, size, read_reach::header);
    if (start.failed) {
        return header_status::read_failed;
    }
    return decode_header(start.bytes.data(), start.size, size, header);
}

}  // namespace

header_reader::~header_reader() {
    close();
}

header_status header_reader::read_header(const char* path, audio_header& header) {
    close();
    fd_ = ::open(path, O_RDONLY);
    if (fd_ < 0) {
        return header_status::open_failed;
    }
    owns_fd_ = true;
    return read_header_bytes(fd_, header);
}

header_status header_reader::read_header_fd(int fd, audio_header& header) {
    close();
    fd_ = fd;
    owns_fd_ = false;
    return read_header_bytes(fd_, header);
}

header_status header_reader::read_comment(std::uint8_t comment_length, comment_text& comment) {
    std::array<char, max_comment_size> arrived;
    const read_outcome outcome = read_fully(fd_, arrived.data(), comment_length);
    comment = comment_from(arrived.data(), outcome.size);
    return outcome.failed ? header_status::read_failed : header_status::ok;
}

comment_text header_reader::read_comment(std::uint8_t comment_length) {
    comment_text comment;
    static_cast<void>(read_comment(comment_length, comment));
    return comment;
}

void header_reader::close() {
    if (fd_ >= 0 && owns_fd_) {
        ::close(fd_);
    }
    fd_ = -1;
    owns_fd_ = false;
}

}  // namespace qevr
