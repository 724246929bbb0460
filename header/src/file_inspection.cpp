#include "qevr/file_inspection.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "header_format.hpp"
#include "layout_fields.hpp"
#include "qevr/header_decoder.hpp"
#include "read_fully.hpp"

namespace qevr {
namespace {

namespace fmt = header_format;

// The first bytes of the file: enough for the longest header and comment,
// so that a regular file is read with one system call.
struct file_start {
    // Only the first `size` are set, and only they are read: zeroing the
    // rest would cost every file as much as decoding it.
    std::array<char, max_header_size + max_comment_size> bytes;
    std::size_t size = 0;
    bool ended = false;   // nothing more will arrive
    bool failed = false;  // a read failed
    int error = 0;        // its errno
};

// A regular file is known to end at its size, so it costs no read that
// would only say so; anything else has ended when a read gives nothing.
// Only a size met exactly counts: files of /proc and some FUSE file
// systems say 0 and hold more.
constexpr std::uint64_t end_unknown = std::numeric_limits<std::uint64_t>::max();

void take(file_start& start, const read_outcome& part, std::uint64_t known_end) {
    start.size += part.size;
    start.failed = part.failed;
    start.error = part.error;
    start.ended = part.size == 0 || start.size == known_end;
}

// Reads on until `want` bytes have arrived or the input ends.
void read_up_to(int fd, file_start& start, std::size_t want, std::uint64_t known_end) {
    while (!start.ended && !start.failed && start.size < want) {
        take(start, read_once(fd, start.bytes.data() + start.size, want - start.size), known_end);
    }
}

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return file_kind::regular;
    }
    return S_ISDIR(mode) ? file_kind::directory : file_kind::other;
}

fmt::header_bytes header_prefix(const file_start& start) {
    fmt::header_bytes prefix{};
    for (std::size_t i = 0; i < prefix.size() && i < start.size; ++i) {
        prefix[i] = static_cast<std::uint8_t>(start.bytes[i]);
    }
    return prefix;
}

bool announces_more_than(std::uint64_t size, const audio_header& header) {
    return header.layout == header_layout::qevrpcm &&
           size < comment_offset + header.comment_length + header.data_length;
}

void judge(file_inspection& result) {
    result.problems = find_problems(result.header);
    check_header(result.header);
    if (!result.problems.any()) {
        result.time = compute_playing_time(result.header);
    }
    result.truncated = result.file_size && announces_more_than(*result.file_size, result.header);
}

// The header and comment, decoded from the first read's bytes in `start`
// and read on where they end early: the layout is known from the first
// bytes, and only then how many more are wanted.
read_outcome read_header_and_comment(int fd, file_inspection& result, file_start& start,
                                     std::uint64_t known_end) {
    read_up_to(fd, start, fmt::first_read_size, known_end);
    const std::optional<header_layout> layout = recognise_layout(header_prefix(start));
    if (!layout) {
        result.status = header_status::not_recognised;
    } else if (*layout == header_layout::adpcm) {
        if (!result.file_size) {
            result.file_size = end_position(fd);
        }
        result.header = decode_adpcm(header_prefix(start), adpcm_data_length(result.file_size));
        result.status = header_status::ok;
    } else {
        read_up_to(fd, start, fmt::qevrpcm::header_size, known_end);
        result.header = decode_qevrpcm(header_prefix(start));
        read_up_to(fd, start, comment_offset + result.header.comment_length, known_end);
        result.comment = decode_comment(start.bytes.data(), start.size, result.header);
        result.status = header_status::ok;
    }
    return {.size = start.size, .failed = start.failed, .error = start.error};
}

// `fd` is what open gave: -1 for a file that could not be opened, whose
// errno is still set.
file_inspection inspect_and_close(int fd, inspected_kinds kinds) {
    if (fd < 0) {
        file_inspection result;
        result.error = errno;
        return result;
    }
    file_inspection result = inspect_descriptor(fd, kinds);
    ::close(fd);
    return result;
}

// `first` is what the first read of up to start.bytes.size() bytes gave,
// its bytes already at the start of `start`.
void read_verdict(int fd, file_inspection& result, file_start& start, const read_outcome& first) {
    const std::uint64_t known_end =
        result.kind == file_kind::regular ? result.file_size.value_or(end_unknown) : end_unknown;
    take(start, first, known_end);
    const read_outcome outcome = read_header_and_comment(fd, result, start, known_end);
    // Whatever arrived before a read error, it is not the file's verdict:
    // a bad sector is neither a foreign file nor a short comment.
    if (outcome.failed) {
        file_inspection failed;
        failed.status = header_status::read_failed;
        failed.kind = result.kind;
        failed.file_size = result.file_size;
        failed.error = outcome.error;
        result = failed;
        return;
    }
    if (result.status == header_status::ok) {
        judge(result);
    }
}

// The kind and size as fstat gave them; false when `kinds` leaves the file
// unread, and it is then not_recognised.
bool known_kind(file_inspection& result, file_kind kind, std::uint64_t size,
                inspected_kinds kinds) {
    result.kind = kind;
    if (kind == file_kind::regular) {
        result.file_size = size;
    }
    if (kind == file_kind::directory ||
        (kinds == inspected_kinds::regular_only && kind != file_kind::regular)) {
        result.status = header_status::not_recognised;
        return false;
    }
    return true;
}

// The caller's first read, as read_once would have given it: a read
// refused for now or interrupted is made again, here.
read_outcome caller_read(int fd, const first_read& first, file_start& start) {
    switch (first.error) {
    case 0: {
        const std::size_t count = std::min(first.count, start.bytes.size());
        if (count > 0) {
            std::memcpy(start.bytes.data(), first.bytes, count);
        }
        return {.size = count};
    }
    case EISDIR:
        return {};
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return read_once(fd, start.bytes.data(), start.bytes.size());
    default:
        return {.size = 0, .failed = true, .error = first.error};
    }
}

}  // namespace

file_inspection inspect_descriptor(int fd, inspected_kinds kinds) {
    file_inspection result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.status = header_status::read_failed;
        result.error = errno;
        return result;
    }
    if (known_kind(result, kind_of(status.st_mode), static_cast<std::uint64_t>(status.st_size),
                   kinds)) {
        file_start start;
        read_verdict(fd, result, start, read_once(fd, start.bytes.data(), start.bytes.size()));
    }
    return result;
}

file_inspection inspect_first_read(int fd, const first_read& first, inspected_kinds kinds) {
    file_inspection result;
    if (known_kind(result, first.kind, first.size, kinds)) {
        file_start start;
        read_verdict(fd, result, start, caller_read(fd, first, start));
    }
    return result;
}

file_inspection inspect_path(const char* path) {
    return inspect_and_close(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                             inspected_kinds::any);
}

file_inspection inspect_at(int dir_fd, const char* name) {
    return inspect_and_close(
        ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
        inspected_kinds::regular_only);
}

}  // namespace qevr
