#pragma once

#include <cstddef>

#include "walk_state.hpp"

namespace qevr::walk {

// The descriptors this process may still open: the soft limit less those
// already open below it. The limit counts descriptor numbers, and a new
// descriptor takes the lowest free one, so a descriptor at or above the
// limit (opened before it was lowered) takes none of the room.
[[nodiscard]] std::size_t free_descriptors();

// Sizes `state.directories_held` and `state.folders_ahead` to `free`
// descriptors, which is all a scan may use; too few for io_uring's batches
// beside a walk's directories, and its files are read on threads. The
// process's table of descriptors is grown to the size the scan needs.
void budget_descriptors(walk_state& state, std::size_t free);

}  // namespace qevr::walk
