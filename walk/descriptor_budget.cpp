#include "descriptor_budget.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "directory_warmer.hpp"
#include "probe_pool.hpp"
#include "uring_engine.hpp"

namespace qevr::walk {
namespace {

// Descriptors a scan holds besides its directories, of those free when it
// starts: a list of paths, a file on each of four threads, and one
// directory opened before another is let go.
constexpr std::size_t other_descriptors = 6;
// Deeper than this, a walk lets the descriptors of the directories nearest
// the top go, and takes each back on its way up for two system calls.
// Trees are rarely this deep.
constexpr std::size_t most_directories_held = 64;
// The root and the directory being read.
constexpr std::size_t fewest_directories_held = 2;
// The folders of files a window of the walk's look-ahead holds at most,
// each with its descriptor: enough for a window of folders of 4 files
// (doc/performance.md, "Across folders").
constexpr std::size_t most_folders_ahead = 256;

// The kernel grows a process's table of descriptors by copying it, and
// while threads share the table it waits for a grace period each time:
// some milliseconds per doubling. Grown once to the size a scan needs,
// before its threads start, it is not grown again.
void reserve_descriptor_table(std::size_t count) {
    const int lowest = ::open("/", O_PATH | O_CLOEXEC);
    rlimit limit{};
    if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (lowest >= 0) {
            ::close(lowest);
        }
        return;
    }
    const auto highest = std::min<std::uint64_t>(static_cast<std::uint64_t>(lowest) + count,
                                                 limit.rlim_cur > 0 ? limit.rlim_cur - 1 : 0);
    if (highest > static_cast<std::uint64_t>(lowest)) {
        const int high = ::fcntl(lowest, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (high >= 0) {
            ::close(high);
        }
    }
    ::close(lowest);
}

}  // namespace

std::size_t free_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    std::size_t open_below = 0;
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr && (errno == EMFILE || errno == ENFILE)) {
        return 0;
    }
    if (listing == nullptr) {
        // No /proc: standard input, output and error, as a process starts.
        open_below = 3;
    } else {
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && static_cast<long>(fd) != own &&
                fd < limit.rlim_cur) {
                ++open_below;
            }
        }
        ::closedir(listing);
    }
    return limit.rlim_cur > open_below ? static_cast<std::size_t>(limit.rlim_cur - open_below) : 0;
}

void budget_descriptors(walk_state& state, std::size_t free) {
    // io_uring's batches need their own descriptors; below that many, and
    // a walk as deep as most are, the files are read on threads.
    const std::size_t uring = uring_engine::descriptors_held;
    const bool with_uring = free >= other_descriptors + uring + most_directories_held;
    if (!with_uring) {
        state.uring.refuse();
    }
    std::size_t spare = free > other_descriptors ? free - other_descriptors : 0;
    if (with_uring) {
        spare -= uring;
    }
    // Two windows, the one read and the one listed, hold descriptors of
    // their own, once a walk as deep as most has its directories. Short of
    // that, nothing is listed ahead: a window holds one folder's files,
    // whose descriptor the stack holds.
    if (spare >= most_directories_held + 2 + directory_warmer::descriptors_held) {
        spare -= directory_warmer::descriptors_held;
        state.folders_ahead = std::min((spare - most_directories_held) / 2, most_folders_ahead);
        state.directories_held = most_directories_held;
    } else {
        state.folders_ahead = 0;
        state.directories_held = std::max(spare, fewest_directories_held);
    }
    const std::size_t held = state.directories_held + 2 * state.folders_ahead + other_descriptors +
                             (with_uring ? uring : 0) +
                             (state.folders_ahead > 0 ? directory_warmer::descriptors_held : 0);
    // The readers added once the cache is judged cold, a ring each or a
    // descriptor each, where they fit beside the rest.
    const std::size_t waiting_readers =
        with_uring ? uring_engine::descriptors_held_waiting - uring
                   : probe_pool::most_waiting_threads - probe_pool::most_default_threads;
    state.room_for_waiting_readers = state.folders_ahead > 0 && free >= held + waiting_readers;
    reserve_descriptor_table(held + (state.room_for_waiting_readers ? waiting_readers : 0));
}

}  // namespace qevr::walk
