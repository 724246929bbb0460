#pragma once

#include <cstddef>

namespace qevr {

// Reads until `size` bytes have arrived or the input ends, so that a pipe
// delivering a header in pieces reads the same as a file. A read error ends
// the input like the end of the file does; the bytes read before it count.
// Returns the number of bytes stored.
std::size_t read_fully(int fd, char* buffer, std::size_t size);

}  // namespace qevr
