#include "qevr/header_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "header_decode.hpp"
#include "header_format.hpp"
#include "qevr/header_decoder.hpp"
#include "read_fully.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

// Fills bytes [from, to) of the buffer; positions the input does not reach
// keep their zero, so a short file decodes as if the missing bytes were 0.
void read_into(int fd, fmt::header_bytes& bytes, std::size_t from, std::size_t to) {
    read_fully(fd, reinterpret_cast<char*>(bytes.data() + from), to - from);
}

// The size is the position of the end of the file; unknown when the input
// cannot seek, as a pipe cannot.
std::optional<std::uint64_t> file_size(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

}  // namespace

header_reader::~header_reader() {
    close();
}

// Reads no more than the layout needs: only an ADPCM header asks for the
// file's size, and only a QEVRPCM header reads past the first 10 bytes,
// which leaves the position where its comment starts.
header_status header_reader::read_header(const char* path, audio_header& header) {
    close();
    fd_ = ::open(path, O_RDONLY);
    if (fd_ < 0) {
        return header_status::open_failed;
    }
    fmt::header_bytes bytes{};
    read_into(fd_, bytes, 0, fmt::first_read_size);
    std::optional<std::uint64_t> stream_size;
    switch (recognise_layout(bytes)) {
    case header_layout::adpcm:
        stream_size = file_size(fd_);
        break;
    case header_layout::qevrpcm:
        read_into(fd_, bytes, fmt::first_read_size, fmt::qevrpcm::header_size);
        break;
    case header_layout::unknown:
        return header_status::not_recognised;
    }
    return decode_header(bytes.data(), bytes.size(), stream_size, header);
}

comment_text header_reader::read_comment(std::uint8_t comment_length) {
    std::array<char, max_comment_size> arrived;
    return comment_from(arrived.data(), read_fully(fd_, arrived.data(), comment_length));
}

void header_reader::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qevr
