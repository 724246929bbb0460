#include "read_sequence.hpp"

#include "header_format.hpp"
#include "layout_fields.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

void read_up_to(const file_input& in, file_start& start, std::size_t want) {
    while (!start.ended && !start.failed && start.size < want) {
        add_read(start,
                 read_once(in.fd, start.bytes.data() + start.size, want - start.size, in.stop),
                 in.known_end);
    }
}

}  // namespace

void add_read(file_start& start, const read_outcome& part, std::uint64_t known_end) {
    start.size += part.size;
    start.failed = part.failed;
    start.error = part.error;
    start.ended = part.size == 0 || start.size == known_end;
}

void read_file_start(const file_input& in, file_start& start, std::optional<std::uint64_t>& size,
                     read_reach reach) {
    read_up_to(in, start, fmt::first_read_size);
    const std::optional<header_layout> layout =
        recognise_layout(header_prefix(start.bytes.data(), start.size));
    if (start.failed || !layout) {
        return;
    }
    if (*layout == header_layout::adpcm) {
        if (!size) {
            size = in.kind_known ? end_position(in.fd) : file_size(in.fd);
        }
        return;
    }
    read_up_to(in, start, fmt::qevrpcm::header_size);
    if (reach == read_reach::header_and_comment) {
        const std::uint8_t comment_length =
            decode_qevrpcm(header_prefix(start.bytes.data(), start.size)).comment_length;
        read_up_to(in, start, comment_offset + comment_length);
    }
}

}  // namespace qevr
