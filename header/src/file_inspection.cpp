#include "qevr/file_inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qevr/header_decoder.hpp"
#include "read_fully.hpp"
#include "read_sequence.hpp"
#include "verdict.hpp"

namespace qevr {
namespace {

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return file_kind::regular;
    }
    return S_ISDIR(mode) ? file_kind::directory : file_kind::other;
}

// `fd` is what open gave: -1 for a file that could not be opened, whose
// errno is still set.
file_inspection inspect_and_close(int fd, inspected_kinds kinds, const wait_stop& stop) {
    if (fd < 0) {
        file_inspection result;
        result.error = errno;
        return result;
    }
    file_inspection result = inspect_descriptor(fd, kinds, stop);
    ::close(fd);
    return result;
}

// `first` is what the first read of up to start.bytes.size() bytes gave,
// its bytes already at the start of `start`.
void read_verdict(int fd, const wait_stop& stop, file_inspection& result, file_start& start,
                  const read_outcome& first) {
    const std::uint64_t known_end =
        result.kind == file_kind::regular ? result.file_size.value_or(end_unknown) : end_unknown;
    add_read(start, first, known_end);
    read_file_start({.fd = fd, .known_end = known_end, .stop = stop, .kind_known = true}, start,
                    result.file_size, read_reach::header_and_comment);
    // Files of /proc say 0 and hold more: a size the reads went past is
    // none, and seeking to the end would only repeat it.
    if (result.file_size && *result.file_size < start.size) {
        result.file_size.reset();
    }
    // Whatever arrived before a read error, it is not the file's verdict:
    // a bad sector is neither a foreign file nor a short comment.
    if (start.failed) {
        file_inspection failed;
        failed.status = header_status::read_failed;
        failed.kind = result.kind;
        failed.file_size = result.file_size;
        failed.error = start.error;
        result = failed;
        return;
    }
    judge_bytes(result, start.bytes.data(), start.size);
}

// Records the kind and size fstat gave; false when `kinds` leaves the file
// unread, and it is then not_recognised.
bool read_on_after_kind(file_inspection& result, file_kind kind, std::uint64_t size,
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
read_outcome replay_first_read(int fd, const first_read& first, file_start& start) {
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
    return inspect_descriptor(fd, kinds, wait_stop{});
}

file_inspection inspect_descriptor(int fd, inspected_kinds kinds, const wait_stop& stop) {
    file_inspection result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.status = header_status::read_failed;
        result.error = errno;
        return result;
    }
    if (read_on_after_kind(result, kind_of(status.st_mode),
                           static_cast<std::uint64_t>(status.st_size), kinds)) {
        file_start start;
        read_verdict(fd, stop, result, start,
                     read_once(fd, start.bytes.data(), start.bytes.size(), stop));
    }
    return result;
}

file_inspection inspect_first_read(int fd, const first_read& first, inspected_kinds kinds) {
    file_inspection result;
    if (read_on_after_kind(result, first.kind, first.size, kinds)) {
        file_start start;
        read_verdict(fd, wait_stop{}, result, start, replay_first_read(fd, first, start));
    }
    return result;
}

file_inspection inspect_memory(const void* bytes, std::size_t size,
                               std::optional<std::uint64_t> stream_size) {
    file_inspection result;
    result.kind = file_kind::other;
    result.file_size = stream_size;
    // The stream ends at its size, whatever the buffer holds beyond it.
    const std::size_t count =
        stream_size && *stream_size < size ? static_cast<std::size_t>(*stream_size) : size;
    judge_bytes(result, static_cast<const char*>(bytes), count);
    return result;
}

file_inspection inspect_path(const char* path) {
    return inspect_path(path, wait_stop{});
}

file_inspection inspect_path(const char* path, const wait_stop& stop) {
    return inspect_and_close(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                             inspected_kinds::any, stop);
}

file_inspection inspect_at(int dir_fd, const char* name) {
    return inspect_and_close(
        ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
        inspected_kinds::regular_only, wait_stop{});
}

}  // namespace qevr
