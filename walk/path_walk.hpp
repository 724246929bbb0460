#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "directory_warmer.hpp"
#include "file_probe.hpp"
#include "name_filter.hpp"
#include "ordered_probe.hpp"
#include "uring_engine.hpp"

namespace qevr::walk {

// Takes each row of a walk, in order, with the path it is shown under;
// false when no more rows are wanted (they can no longer be written, or
// the caller has gone), which ends the walk.
using row_sink = std::function<bool(std::string_view path, const file_row& row)>;

// What a walk's listings show of the page cache: whether the tree is read
// from the disk, so that reading on more threads, and ahead, pays. Each
// listing weighs 1,024 more than its entries, so that small folders count
// by their number and a large one by its size, and the part of it read
// from the disk counts as such. The cache is taken for cold once four
// listings' weight came from the disk and that is half of the weight of
// the latest listings, whose weights are halved as they pass 64 listings':
// a warm scan may wait once or twice, for a page of the program itself,
// and a system that gave back a few of the tree's pages (DAMON's pageout
// does, within seconds) leaves most of its listings in the cache.
struct cache_evidence {
    std::uint64_t listed = 0;     // the weight of the latest listings
    std::uint64_t from_disk = 0;  // the part of it read from the disk
    bool cold = false;            // taken for cold, for the rest of the scan

    // What one listing read: its entries, the bytes of their names, and
    // the bytes read from the disk for it.
    struct listing_read {
        std::size_t entries = 0;
        std::size_t name_bytes = 0;
        std::size_t from_disk = 0;
    };
    // True when this listing takes the cache for cold.
    bool weigh(const listing_read& listing);
};

struct walk_state {
    row_sink sink;
    bool stopped = false;  // the sink refused a row: nothing more is read
    // While walk_paths hands a row over: the index of the given path it
    // comes of, the path itself or one met in its walk.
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
    // Reads ahead the directories a walk enters, once listings have had to
    // wait for the disk; only with look-ahead, for its descriptors.
    directory_warmer warmer;
    // What the listings of this scan have shown of the page cache.
    cache_evidence cache;
    // Whether the descriptors leave room for the pool's threads added then.
    bool room_for_waiting_readers = false;
    // Asked while a path given waits for its writer (a FIFO's or a pipe's):
    // a caller that has gone need not wait for a silent one.
    wait_stop waits;
};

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

// A path from the command line or a list, opened as given (a symbolic link
// is followed; a FIFO with no writer reads as empty): a row for a file, a
// walk for a directory. The walk reads the regular files of the tree in
// byte-wise order of their names, each directory's entries before the next
// entry, and follows no symbolic link; FIFOs, sockets and devices it meets
// are skipped without being opened, and so are the files the state's filter
// does not want. The walk lists ahead of the rows it hands over, up to two
// windows of 1,024 files in state.folders_ahead folders each, and the
// files of a window are read together on the state's threads, whatever
// folders they lie in, their rows handed over in order. A directory that cannot
// be opened gives an open_failed row of its own; one whose listing fails
// part-way, or holds an entry whose type cannot be learnt, gives the rows it
// could and then a list_failed row. The walk keeps its own stack, so any
// depth is walked, and holds state.directories_held directories open at
// most. Once the sink refuses a row, it stops.
void walk_path(walk_state& state, const char* path);

// The regular files `names` that a caller listed in the directory `folder`
// (opened as given), read as a walk reads the files of one listing: those
// the state's filter wants, in the order given, their paths the folder's
// without its trailing slashes, then '/' and the name. A folder that
// cannot be opened gives its open_failed row.
void walk_listed(walk_state& state, const char* folder, std::span<const std::string> names);

// walk_path for each of `paths` in turn; many files among them are read on
// the state's threads, their rows and walks handed over in the order given.
void walk_paths(walk_state& state, std::span<char* const> paths);

}  // namespace qevr::walk
