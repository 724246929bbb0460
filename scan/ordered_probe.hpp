#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "file_probe.hpp"

namespace qevr::scan {

// Takes the row of the file `names[index]`; false stops the run.
using row_taker = std::function<bool(std::size_t index, const file_row& row)>;

// The threads a folder's files are read on: the processors this process
// may run on, at most four, since the kernel's work per file scales no
// further than that on the machines measured.
[[nodiscard]] unsigned default_probe_threads();

// Reads the regular files `names` of the directory open as `dir_fd` on up
// to `threads` threads, the calling one among them, and hands each row to
// `take` on the calling thread, in the order of `names`, as soon as it and
// every row before it have been read. Only a fixed number of rows are read
// ahead of the one handed over, so memory does not grow with the files. A
// run too short to repay starting a thread, or a thread that cannot be
// started, leaves the work to the threads there are. Once `take` returns
// false, no file not yet begun is opened, and the call returns when the
// files begun are closed.
void probe_in_order(int dir_fd, std::span<const char* const> names, unsigned threads,
                    const row_taker& take);

}  // namespace qevr::scan
