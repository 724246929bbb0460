#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qevr::walk {

// What a walk's listings show of the page cache: whether the tree is read
// from the disk, so that reading on more threads, and ahead, pays. Each
// listing weighs more than its entries by a listing's own weight, so that
// small folders count by their number and a large one by its size, and
// the part of it read from the disk counts as such. The cache is judged
// cold once a few listings' weight came from the disk and that is half of
// the weight of the latest listings, whose weights are halved as they
// pass a bound: a warm scan may wait once or twice, for a page of the
// program itself, and a system that gave back a few of the tree's pages
// (DAMON's pageout does, within seconds) leaves most of its listings in
// the cache. The weights and why: doc/performance.md, "Across folders".
struct cache_evidence {
    std::uint64_t listed = 0;     // the weight of the latest listings
    std::uint64_t from_disk = 0;  // the part of it read from the disk
    bool cold = false;            // judged cold, for the rest of the scan

    // What one listing read: its entries, the bytes of their names, and
    // the bytes read from the disk for it.
    struct listing_read {
        std::size_t entries = 0;
        std::size_t name_bytes = 0;
        std::size_t from_disk = 0;
    };
    // True when this listing has the cache judged cold.
    bool weigh(const listing_read& listing);
};

// A listing that takes longer than this may have waited for the disk,
// and the thread's block input is looked at: some 5 us list a small
// folder from the cache.
inline constexpr auto slow_listing = std::chrono::microseconds(50);

// The bytes the calling thread has read from a disk since `seen`, which it
// then moves on.
[[nodiscard]] std::size_t read_from_disk(long& seen);

}  // namespace qevr::walk
