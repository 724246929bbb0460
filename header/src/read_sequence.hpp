#pragma once

// The one order in which a file's header is read, for header_reader and
// the inspections alike: the first 10 bytes, which tell the layout; then an
// ADPCM header's data length from the file's size, or the rest of a
// QEVRPCM header and, for an inspection, its comment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "qevr/file_inspection.hpp"
#include "qevr/header_decoder.hpp"
#include "read_fully.hpp"

namespace qevr {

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
inline constexpr std::uint64_t end_unknown = std::numeric_limits<std::uint64_t>::max();

// The descriptor a header is read from, and what bounds its reads.
struct file_input {
    int fd = -1;
    std::uint64_t known_end = end_unknown;
    wait_stop stop{};
    // Whether fstat was asked already: then a size it did not give can
    // only come from a seek to the end. Otherwise a regular file's size is
    // fstat's all the same: a seek that failed would turn a size that is
    // known into a data length of 0.
    bool kind_known = false;
};

// A read that gives nothing, or reaches a regular file's known end, ends
// the input.
void add_read(file_start& start, const read_outcome& part, std::uint64_t known_end);

// How far the sequence reads: header_reader reads the comment later, when
// it is asked for.
enum class read_reach { header, header_and_comment };

// Reads on from what `start` holds, in the one order, until the layout's
// bytes up to `reach` have arrived, the input ends or a read fails. An
// ADPCM header's data length needs the file's size, which a device that
// can seek tells although fstat does not: `size` is learnt then,
// unless it is known already.
void read_file_start(const file_input& in, file_start& start, std::optional<std::uint64_t>& size,
                     read_reach reach);

}  // namespace qevr
