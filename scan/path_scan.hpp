#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "file_probe.hpp"
#include "name_filter.hpp"
#include "ordered_probe.hpp"
#include "output/output_buffer.hpp"
#include "progress.hpp"
#include "row_format.hpp"
#include "uring_engine.hpp"

namespace qevr::scan {

struct scan_state {
    output::output_buffer out;
    output_form form = output_form::tsv;
    bool all_ok = true;      // no row so far had another status than ok
    name_filter filter;      // which regular files of a walk are read
    scan_progress progress;  // counts every row written
    // The threads many files are read on, for the whole scan.
    probe_pool pool;
    // What the files of a walk are read through, io_uring where it serves.
    uring_engine uring;
    // The list of paths being read, when it is not a regular file: a path
    // naming it is not read.
    std::optional<file_identity> list;
    // The directories a walk keeps open at most, however deep it goes.
    std::size_t directories_held = 2;
};

// Raises the soft limit on open descriptors to the hard limit, as tools
// that walk large trees do, and sizes `state.directories_held` to the limit;
// below a few hundred descriptors, io_uring is not used.
void prepare_descriptors(scan_state& state);

// A path from the command line or a list, opened as given (a symbolic link
// is followed; a FIFO with no writer reads as empty): a row for a file, a
// walk for a directory. The walk reads the regular files of the tree in
// byte-wise order of their names, each directory's entries before the next
// entry, and follows no symbolic link; FIFOs, sockets and devices it meets
// are skipped without being opened, and so are the files the state's filter
// does not want. Files that follow each other in a listing are read on the
// state's threads, their rows written in order. A directory that cannot be
// opened gives an open_failed row of its own; one whose listing fails
// part-way, or holds an entry whose type cannot be learnt, gives the rows it
// could and then a list_failed row. The walk keeps its own stack, so any
// depth is walked, and holds state.directories_held directories open at
// most. Once the rows cannot be written, it stops.
void scan_path(scan_state& state, const char* path);

// scan_path for each of `paths` in turn; many files among them are read on
// the state's threads, their rows and walks written in the order given.
void scan_paths(scan_state& state, std::span<char* const> paths);

}  // namespace qevr::scan
