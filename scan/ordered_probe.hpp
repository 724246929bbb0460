#pragma once

#include <cstddef>
#include <functional>

#include "file_probe.hpp"

namespace qevr::scan {

// Reads file `index` of a run into `row`, on whichever thread claims it;
// called on several threads at once.
using row_reader = std::function<probe_result(std::size_t index, file_row& row)>;

// Takes what `row_reader` gave for file `index`; false stops the run.
using row_taker =
    std::function<bool(std::size_t index, probe_result result, const file_row& row)>;

// How many of up to `threads` threads a run of `files` files is read on:
// one, the caller's, for a run too short to repay starting another. A
// `threads` of 0 stands for the processors this process may run on, at
// most four, since the kernel's work per file scales no further than that
// on the machines measured; they are looked up once, for the first run
// long enough to use them.
[[nodiscard]] unsigned probe_threads_for(std::size_t files, unsigned threads);

// Reads the files 0 to `files` - 1 of a run with `read` on up to `threads`
// threads, the calling one among them, and hands each one's result to
// `take` on the calling thread, in order of index, as soon as it and every
// file before it have been read. Only a fixed number of files are read
// ahead of the one handed over, so memory does not grow with the run. A
// thread that cannot be started leaves the work to the threads there are.
// Once `take` returns false, no file not yet begun is read, and the call
// returns when the files begun are done.
void probe_in_order(std::size_t files, unsigned threads, const row_reader& read,
                    const row_taker& take);

}  // namespace qevr::scan
