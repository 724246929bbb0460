#include "cache_evidence.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <sys/resource.h>
#include <sys/time.h>

namespace qevr::walk {
namespace {

// The weight a listing has beyond its entries.
constexpr std::uint64_t weight_of_a_listing = 1024;
// The weight from the disk that has the cache judged cold, and the most
// the latest listings keep before theirs is halved.
constexpr std::uint64_t cold_weight = 4 * weight_of_a_listing;
constexpr std::uint64_t most_weight_kept = 64 * weight_of_a_listing;
// The least a directory takes on the disk, and the least each entry takes
// in one of ext2 and ext4 beside its name.
constexpr std::size_t directory_block = 4096;
constexpr std::size_t bytes_of_a_record = 8;
constexpr std::size_t bytes_of_a_block_read = 512;

}  // namespace

bool cache_evidence::weigh(const listing_read& listing) {
    if (cold) {
        return false;
    }
    const std::uint64_t weight = weight_of_a_listing + listing.entries;
    const std::uint64_t size = std::max<std::uint64_t>(
        directory_block, bytes_of_a_record * listing.entries + listing.name_bytes);
    listed += weight;
    from_disk += weight * std::min<std::uint64_t>(listing.from_disk, size) / size;
    if (listed > most_weight_kept) {
        listed /= 2;
        from_disk /= 2;
    }
    cold = from_disk >= cold_weight && 2 * from_disk >= listed;
    return cold;
}

std::size_t read_from_disk(long& seen) {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock <= seen) {
        return 0;
    }
    const auto units = static_cast<std::size_t>(usage.ru_inblock - seen);
    seen = usage.ru_inblock;
    return units * bytes_of_a_block_read;
}

}  // namespace qevr::walk
