#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "cache_evidence.hpp"
#include "directory_warmer.hpp"
#include "file_probe.hpp"
#include "name_filter.hpp"
#include "probe_pool.hpp"
#include "uring_engine.hpp"

namespace qevr::walk {

// Takes each row of a walk, in order, with the path it is shown under;
// false when no more rows are wanted (they can no longer be written, or
// the caller has gone), which ends the walk.
using row_sink = std::function<bool(std::string_view path, const file_row& row)>;

// What one scan's walks share, from the first path given to the last.
struct walk_state {
    row_sink sink;
    bool stopped = false;  // the sink refused a row: nothing more is read
    // While a row is handed over: the index among the paths given of the
    // path it comes of, the path itself or one met in its walk.
    std::size_t given = 0;
    name_filter filter;  // which regular files of a walk are read
    // The threads many files are read on, for the whole scan.
    probe_pool pool;
    // What the files of a walk are read through, io_uring where it serves.
    uring_engine uring;
    // The list of paths being read, when it is not a regular file: a path
    // naming it is not read.
    std::optional<file_identity> list;
    // The directories a walk keeps open at most, however deep it goes.
    std::size_t directories_held = 2;
    // The folders whose files a window of the walk's look-ahead holds at
    // most, each with its descriptor; two windows are held at once. 0: no
    // look-ahead, a window holds the files of the folder being listed.
    std::size_t folders_ahead = 0;
    // Reads ahead the directories a walk enters, once the cache is judged
    // cold; only with look-ahead, for its descriptors.
    directory_warmer warmer;
    // What the listings of this scan have shown of the page cache.
    cache_evidence cache;
    // Whether the descriptors leave room for the pool's threads added then.
    bool room_for_waiting_readers = false;
    // Asked while a path given waits for its writer (a FIFO's or a pipe's):
    // a caller that has gone need not wait for a silent one.
    wait_stop waits;
};

// Hands a row to the state's sink; once it refuses one, the scan stops.
inline void hand_over(walk_state& state, std::string_view path, const file_row& row) {
    if (!state.sink(path, row)) {
        state.stopped = true;
    }
}

// The row of a failure a walk meets without reading a file.
[[nodiscard]] inline file_row failure_row(row_status status, int error) {
    file_row row;
    row.status = status;
    row.error = error;
    return row;
}

// Such a failure may come of the descriptors the scan's other threads held
// at the moment, so it is not the file's verdict until it is tried alone.
[[nodiscard]] inline bool out_of_descriptors(const file_row& row) {
    return row.status == row_status::open_failed && (row.error == EMFILE || row.error == ENFILE);
}

}  // namespace qevr::walk
