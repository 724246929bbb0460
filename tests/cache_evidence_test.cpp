// Whether a walk's listings show a cold page cache: a scan that reads a
// tree from the disk reads ahead and on more threads, and one of a tree in
// the cache, a few of whose pages the system gave back, does not.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "walk/cache_evidence.hpp"

namespace qevr {
namespace {

using listing_seen = walk::cache_evidence::listing_read;

// The listing at which the cache is judged cold, counting from 1; 0 if
// none does.
std::size_t cold_at(const std::vector<listing_seen>& listings) {
    walk::cache_evidence cache;
    for (std::size_t i = 0; i < listings.size(); ++i) {
        const listing_seen& seen = listings[i];
        if (cache.weigh(seen)) {
            EXPECT_TRUE(cache.cold);
            return i + 1;
        }
    }
    EXPECT_FALSE(cache.cold);
    return 0;
}

std::vector<listing_seen> repeated(std::size_t count, const listing_seen& listing) {
    std::vector<listing_seen> listings(count, listing);
    return listings;
}

std::vector<listing_seen> operator+(std::vector<listing_seen> first,
                                    const std::vector<listing_seen>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(cache_evidence, judges_the_cache_cold_only_when_most_listings_come_from_the_disk) {
    const listing_seen small_warm{10, 50, 0};
    const listing_seen small_cold{10, 50, 8192};  // its inode's block and its own
    // One block of the 17 its records take came from the disk.
    const listing_seen thousand_one_block{1000, 9000, 4096};
    // Every 25th small folder, or 20 in a row, given back to the system.
    std::vector<listing_seen> sparse;
    for (int i = 0; i < 400; ++i) {
        sparse = sparse + repeated(24, small_warm) + repeated(1, small_cold);
    }
    const std::vector<listing_seen> cluster =
        repeated(2000, small_warm) + repeated(20, small_cold) + repeated(2000, small_warm);
    struct case_ {
        const char* what;
        std::vector<listing_seen> listings;
        std::size_t cold_at;
    };
    const std::vector<case_> cases{
        {"small folders from the disk", repeated(100, small_cold), 4},
        {"a warm root of 10,000, then its folders from the disk",
         std::vector<listing_seen>{{10000, 60000, 0}} + repeated(100, small_cold), 12},
        {"one folder of 100,000 from the disk", {{100000, 600000, 3200000}}, 1},
        {"one folder of 100,000, 100 KiB of it from the disk", {{100000, 600000, 102400}}, 0},
        {"a warm tree", repeated(1000, small_warm), 0},
        {"a warm program's one page, then a warm tree",
         std::vector<listing_seen>{{10, 50, 4096}} + repeated(1000, small_warm), 0},
        {"a block of every folder of 1,000", repeated(1000, thousand_one_block), 0},
        {"every 25th small folder from the disk", sparse, 0},
        {"20 small folders in a row from the disk", cluster, 0},
        // Half of the latest 64 listings.
        {"a warm tree, then a cold one", repeated(5000, small_warm) + repeated(100, small_cold),
         5000 + 32},
        {"folders of 1,000 from the disk", repeated(10, listing_seen{1000, 9000, 40960}), 3},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cold_at(c.listings), c.cold_at);
    }
}

}  // namespace
}  // namespace qevr
