#include "file_probe.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "qevr/header_decoder.hpp"

namespace qevr::scan {
namespace {

// The ADPCM header's length: enough to recognise either magic.
constexpr std::size_t recognise_size = 10;
constexpr std::uint8_t adpcm_max_version = '3';

struct file_start {
    std::array<char, max_header_size + max_comment_size> bytes;  // first `size` set
    std::size_t size = 0;
    bool ended = false;  // the input ended or failed: nothing more is read
};

ssize_t read_once(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

// Reads on until `want` bytes have arrived or the input ends, so that a pipe
// delivering the header in pieces reads the same as a file. A read error
// ends the input as its end does.
void read_up_to(int fd, file_start& start, std::size_t want) {
    while (!start.ended && start.size < want) {
        const ssize_t count = read_once(fd, start.bytes.data() + start.size, want - start.size);
        if (count > 0) {
            start.size += static_cast<std::size_t>(count);
        } else {
            start.ended = true;
        }
    }
}

// The public record does not name its layout; only ADPCM, whose data
// length is the file's size, admits no version above '3'.
bool is_adpcm(const audio_header& header) {
    return header.max_version == adpcm_max_version;
}

// Unknown when the input cannot seek, as a pipe cannot.
std::optional<std::uint64_t> file_size(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

void judge(file_row& row) {
    row.problems = find_problems(row.header);
    if (row.problems.any()) {
        row.status = row_status::implausible;
        return;
    }
    row.status = row_status::ok;
    row.duration_ms = compute_playing_time(row.header).milliseconds;
}

}  // namespace

probe_result probe_file(int fd, file_row& row) {
    file_start start;
    const ssize_t first = read_once(fd, start.bytes.data(), start.bytes.size());
    if (first < 0 && errno == EISDIR) {
        return probe_result::directory;
    }
    start.size = first > 0 ? static_cast<std::size_t>(first) : 0;
    start.ended = first <= 0;
    read_up_to(fd, start, recognise_size);

    if (decode_header(start.bytes.data(), start.size, std::nullopt, row.header) !=
        header_status::ok) {
        row.status = row_status::not_recognised;
        return probe_result::row;
    }
    if (is_adpcm(row.header)) {
        decode_header(start.bytes.data(), start.size, file_size(fd), row.header);
    } else {
        // A whole header has mostly arrived with the first read already.
        if (start.size < max_header_size) {
            read_up_to(fd, start, max_header_size);
            decode_header(start.bytes.data(), start.size, std::nullopt, row.header);
        }
        read_up_to(fd, start, comment_offset + row.header.comment_length);
        row.comment = decode_comment(start.bytes.data(), start.size, row.header);
    }
    judge(row);
    return probe_result::row;
}

void probe_walked_file(int dir_fd, const char* name, file_row& row) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    if (probe_file(fd, row) == probe_result::directory) {
        row.status = row_status::not_recognised;
    }
    ::close(fd);
}

}  // namespace qevr::scan
