#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qevr/file_inspection.hpp"

namespace qevr {

// What a read of a descriptor gave: the bytes stored, and whether it ended
// in an error rather than at the end of the input.
struct read_outcome {
    std::size_t size = 0;
    bool failed = false;
    int error = 0;  // the failed read's errno
};

// One read of up to `size` bytes. A signal is retried; a descriptor opened
// without blocking whose writer has not written yet (a pipe, a FIFO) is
// waited for, so it reads as it would blocking. A directory reads as empty:
// on Linux it opens but yields no bytes. A `stop` with a `requested`
// function can end the wait, and a read a signal interrupted: the read
// then fails with EINTR.
[[nodiscard]] read_outcome read_once(int fd, char* buffer, std::size_t size,
                                     const wait_stop& stop = {});

// Reads until `size` bytes have arrived or the input ends, so that a pipe
// delivering a header in pieces reads the same as a file. A read error ends
// the input too, and is reported; the bytes read before it count.
[[nodiscard]] read_outcome read_fully(int fd, char* buffer, std::size_t size);

// The position of the end of the file, which for a regular file or a block
// device is its size; unknown when the input cannot seek, as a pipe cannot.
[[nodiscard]] std::optional<std::uint64_t> end_position(int fd);

// The size of the file: fstat's for a regular file, which needs no seek
// that could fail, and the end's position for anything else.
[[nodiscard]] std::optional<std::uint64_t> file_size(int fd);

}  // namespace qevr
