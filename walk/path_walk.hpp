#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "descriptor_budget.hpp"
#include "io_engine.hpp"
#include "walk_state.hpp"

namespace qevr::walk {

// A path from the command line or a list, opened as given (a symbolic link
// is followed; a FIFO with no writer reads as empty): a row for a file, a
// walk for a directory. The walk reads the regular files of the tree in
// byte-wise order of their names, each directory's entries before the next
// entry, and follows no symbolic link; FIFOs, sockets and devices it meets
// are skipped without being opened, and so are the files the state's filter
// does not want. The walk lists ahead of the rows it hands over, up to two
// windows of files (1,024 each, 8,192 once the cache is judged cold) in
// state.folders_ahead folders each, and the files of a window are read
// together on the state's threads, whatever folders they lie in, their rows
// handed over in order. A directory that cannot be opened gives an
// open_failed row of its own; one whose listing fails part-way, or holds an
// entry whose type cannot be learnt, gives the rows it could and then a
// list_failed row. The walk keeps its own stack, so any depth is walked,
// and holds state.directories_held directories open at most. Once the sink
// refuses a row, it stops.
void walk_path(walk_state& state, const char* path);

// The regular files `names` that a caller listed in the directory `folder`
// (opened as given), read as a walk reads the files of one listing: those
// the state's filter wants, in the order given, their paths the folder's
// without its trailing slashes, then '/' and the name. A folder that
// cannot be opened gives its open_failed row.
void walk_listed(walk_state& state, const char* folder, std::span<const std::string> names);

// walk_path for each of `paths` in turn; many files among them are read on
// the state's threads, their rows and walks handed over in the order given,
// state.given counting them from 0.
void walk_paths(walk_state& state, std::span<char* const> paths);

// The names a caller listed in a folder given, or none for a path to be
// read or walked as given.
using listed_names = std::optional<std::vector<std::string>>;

// Each of `paths` in turn: with names in `listed` (empty, or one for each
// path), walk_listed of them, else walk_path, runs of such paths read
// together as walk_paths reads them. So a tree cut into parts gives the
// rows of its whole walk. While a row is handed over, state.given is the
// index in `paths` of the path it comes of.
void walk_given(walk_state& state, std::span<char* const> paths,
                std::span<const listed_names> listed);

}  // namespace qevr::walk
