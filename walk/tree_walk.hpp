#pragma once

#include <span>
#include <string>

#include "walk_state.hpp"

namespace qevr::walk {

// Walks the directory `given`, open as `fd`, and closes it: the walk
// walk_path makes of a directory.
void walk_tree(walk_state& state, const char* given, int fd);

// The regular files `names` of the directory `folder`, open as `fd`,
// listed by the caller, read as a walk reads a window of files; closes
// `fd`.
void read_listed_files(walk_state& state, const char* folder, int fd,
                       std::span<const std::string> names);

}  // namespace qevr::walk
