#pragma once

// Everything a checker wants to know of one file, in one call: what
// QEVR_scan writes in a row. Reads no more than the header and the longest
// comment, in one read for a regular file.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qevr/audio_header.hpp"
#include "qevr/header_check.hpp"
#include "qevr/header_export.hpp"
#include "qevr/playing_time.hpp"

namespace qevr {

// What the file is, as fstat says once it is open.
enum class file_kind {
    regular,
    directory,
    other,  // a pipe, a FIFO, a socket or a device
};

// Which kinds of file inspect_descriptor reads. A walk of a tree reads
// regular files only: the name may have been replaced by a FIFO or a device
// since the listing, and reading one could wait forever or take another
// reader's data.
enum class inspected_kinds { any, regular_only };

struct file_inspection {
    // ok: `header` and what follows hold the file's verdict. open_failed,
    // not_recognised, read_failed: only `kind`, `file_size` and `error`
    // may be set. A directory, and a file that inspected_kinds leaves
    // unread, is not_recognised with nothing read; `kind` tells why.
    header_status status = header_status::open_failed;
    file_kind kind = file_kind::other;
    // Known for a regular file (from fstat), and for an ADPCM header on a
    // device that can seek; empty for a pipe, and for a file whose fstat
    // size is smaller than what its reads gave (files of /proc say 0).
    std::optional<std::uint64_t> file_size;
    audio_header header;       // status ok; its `valid` is as check_header sets it
    comment_text comment;      // what arrived of the comment, up to its first zero byte
    header_problems problems;  // the plausibility rules the header breaks
    // The playing time the header declares, for a header with no problem.
    playing_time time;
    // The file ends before the comment and audio data its header announces:
    // a QEVRPCM file of known size shorter than 18 + comment_length +
    // data_length. An ADPCM file's data length is its size, so it never is.
    bool truncated = false;
    int error = 0;  // the errno of a failed open, fstat or read
};

// Asked while a read waits for a pipe's or FIFO's writer: each time a
// signal interrupts the wait, and at least every 100 ms. True abandons the
// read: the file is read_failed with the error EINTR. A descriptor that
// blocks waits in read, which only a signal interrupts.
struct wait_stop {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
};

// Inspects `fd`, which the caller opened and closes; reads from its current
// position. One fstat, then for a header one read of up to 18 + 255 bytes;
// more reads only while a pipe delivers in pieces. A descriptor opened
// without blocking (a FIFO) is waited on while its writer is there.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection
inspect_descriptor(int fd, inspected_kinds kinds = inspected_kinds::any);

// The same, with a wait for a silent writer that `stop` can end.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection inspect_descriptor(int fd, inspected_kinds kinds,
                                                                    const wait_stop& stop);

// What a caller that makes a file's first system calls itself, many files
// at a time (QEVR_scan does, through io_uring), learnt of one file it
// opened: the kind and size fstat gave, then what one read of up to
// max_header_size + max_comment_size bytes from the file's start gave.
struct first_read {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;       // st_size; counts for a regular file only
    const void* bytes = nullptr;  // the bytes the read gave
    std::size_t count = 0;
    int error = 0;  // the read's errno; 0 when it gave bytes or the end
};

// What inspect_descriptor(fd, kinds) gives for a file whose fstat and first
// read were `first`, so that a caller's verdict is the library's to the
// byte. Where inspect_descriptor would read again (a pipe that delivers in
// pieces; a first read refused for now, EAGAIN, or interrupted) this reads
// from `fd`'s current position, so `fd` stays open until it returns. For a
// kind that `kinds` leaves unread the read need not have been made.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection
inspect_first_read(int fd, const first_read& first, inspected_kinds kinds = inspected_kinds::any);

// Opens `path` (following links, without waiting for a FIFO's writer to
// appear: a FIFO with no writer reads as empty), inspects it and closes it.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection inspect_path(const char* path);

// The same, with a wait for a silent writer that `stop` can end.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection inspect_path(const char* path,
                                                              const wait_stop& stop);

// What inspect_descriptor gives for a file whose first `size` bytes are
// `bytes` and whose whole size is `stream_size` (empty: unknown, as for a
// pipe): an upload or an archive member of which only the start is at
// hand. The file ends at `stream_size`, so bytes beyond it do not count.
// They are no file: `kind` is other and `file_size` is `stream_size`.
// `bytes` may be null when `size` is 0.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection
inspect_memory(const void* bytes, std::size_t size, std::optional<std::uint64_t> stream_size);

// Opens `name` in the directory open as `dir_fd`, as a walk of a tree meets
// it: no link is followed, and only a regular file is read. Closes it.
[[nodiscard]] QEVR_HEADER_EXPORT file_inspection inspect_at(int dir_fd, const char* name);

}  // namespace qevr
