#pragma once

#include <span>

#include "ordered_probe.hpp"
#include "row_format.hpp"
#include "uring_engine.hpp"
#include "output/output_buffer.hpp"

namespace qevr::scan {

struct scan_state {
    output::output_buffer out;
    output_form form = output_form::tsv;
    bool all_ok = true;  // no row so far had another status than ok
    // The threads many files are read on, for the whole scan.
    probe_pool pool;
    // The rings a walk's files are read through, where io_uring serves.
    uring_engine uring;
};

// A path from the command line or a list, opened as given (a symbolic link
// is followed, a FIFO waits for its writer): a row for a file, a walk for a
// directory. The walk reads the regular files of the tree in byte-wise
// order of their names, each directory's entries before the next entry,
// and follows no symbolic link; FIFOs, sockets and devices it meets are
// skipped without being opened. Files that follow each other in a listing
// are read on the state's threads, their rows written in order.
// A directory that cannot be opened or read
// gives an open_failed row of its own. Once the rows cannot be written, the
// walk stops.
void scan_path(scan_state& state, const char* path);

// scan_path for each of `paths` in turn; many files among them are read on
// the state's threads, their rows and walks written in the order given.
void scan_paths(scan_state& state, std::span<char* const> paths);

}  // namespace qevr::scan
