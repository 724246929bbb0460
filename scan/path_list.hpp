#pragma once

#include "scan_state.hpp"

namespace qevr::scan {

// The descriptor of a --files0-from list ("-" is standard input), or -1
// when it cannot be opened.
[[nodiscard]] int open_path_list(const char* name);

// Scans every path of the list, each ended by a NUL byte (the last one may
// lack it), as it is read: only the paths of one read are held, and many
// of them are read on the state's threads. An empty name is a path like
// any other and gives an open_failed row; so does a name of PATH_MAX bytes
// or more, which no open accepts: only its first PATH_MAX bytes are kept,
// and they are its row's path. The heading goes out once the list has
// given its first read, so that a list that cannot be read at all leaves
// standard output empty. Closes the list unless it is standard input.
// The errno of the read of the list that failed, 0 when it was read whole.
[[nodiscard]] int scan_path_list(scan_state& state, int list_fd);

}  // namespace qevr::scan
