#include "qevr/header_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "header_decode.hpp"
#include "header_format.hpp"
#include "read_fully.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

// Fills bytes [from, to) of the buffer; positions the input does not reach
// keep their zero, so a short file decodes as if the missing bytes were 0.
void read_into(int fd, fmt::header_bytes& bytes, std::size_t from, std::size_t to) {
    read_fully(fd, reinterpret_cast<char*>(bytes.data() + from), to - from);
}

// The size is the position of the end of the file; -1 when the input cannot
// seek, as a pipe cannot.
std::int64_t file_size(int fd) {
    return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END));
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
    fmt::header_bytes bytes{};
    read_into(fd_, bytes, 0, fmt::first_read_size);
    switch (recognise_layout(bytes)) {
    case header_layout::adpcm:
        header = decode_adpcm(bytes, adpcm_data_length(file_size(fd_)));
        return header_status::ok;
    case header_layout::qevrpcm:
        // Leaves the position directly after the header, where the comment
        // starts.
        read_into(fd_, bytes, fmt::first_read_size, fmt::qevrpcm::header_size);
        header = decode_qevrpcm(bytes);
        return header_status::ok;
    case header_layout::unknown:
        break;
    }
    return header_status::not_recognised;
}

comment_text header_reader::read_comment(std::uint8_t comment_length) {
    comment_text comment;
    const std::size_t arrived = read_fully(fd_, comment.bytes.data(), comment_length);
    // The text ends at its first zero byte, as the format stores none.
    const std::string_view received(comment.bytes.data(), arrived);
    comment.size = std::min(received.find('\0'), arrived);
    return comment;
}

void header_reader::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qevr
