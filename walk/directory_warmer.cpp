#include "directory_warmer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "call_retry.hpp"
#include "directory_records.hpp"

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define QEVR_HAVE_OPENAT2 1
#endif

namespace qevr::walk {
namespace {

// A deep tree, or a folder of many, asks for more than the walk can use
// soon: those it enters last go.
constexpr std::size_t most_waiting = 4096;
// The subdirectories of a folder asked for at once; a folder of ten
// thousand holds more than the reader ahead keeps waiting.
constexpr std::size_t directories_asked_at_once = 1024;
// The levels below a folder's subdirectories read ahead too: a walk lists
// its folders one after another, but the disk answers many reads at once.
constexpr unsigned levels_below_asked = 2;
// Entries enough for the listing of any folder of the walk's shape; the
// rest of a huge one the walk reads itself.
constexpr int most_buffers = 4;

#if QEVR_HAVE_OPENAT2
// Beneath the root and through no link, whatever was renamed or replaced
// since the path was listed: openat2 refuses where openat would follow.
int open_beneath(int root_fd, const char* path) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root_fd, path, &how, sizeof how));
}
#else
int open_beneath(int, const char*) {
    errno = ENOSYS;
    return -1;
}
#endif

// The subdirectories among `size` bytes of records, added to `below`.
void add_subdirectories(const char* records, std::size_t size, const std::string& path,
                        std::vector<directory_warmer::wanted>& below, unsigned levels) {
    static_cast<void>(for_each_record(records, size, [&](const directory_record& record) {
        if (record.type == DT_DIR && !is_dot_or_dot_dot(record.name)) {
            below.push_back({path + '/' + std::string(record.name), levels});
        }
    }));
}

// Reads the directory `path` and gives the subdirectories to read after it.
std::vector<directory_warmer::wanted> read_ahead(int root_fd, const directory_warmer::wanted& dir,
                                                 std::vector<std::uint64_t>& buffer) {
    std::vector<directory_warmer::wanted> below;
    const int fd = open_beneath(root_fd, dir.path.c_str());
    if (fd < 0) {
        return below;
    }
    call_retry interrupted;
    for (int i = 0; i < most_buffers; ++i) {
        const ssize_t count = ::getdents64(fd, buffer.data(), buffer.size() * sizeof buffer[0]);
        if (count < 0 && errno == EINTR && interrupted.again()) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        if (dir.levels > 0) {
            add_subdirectories(reinterpret_cast<const char*>(buffer.data()),
                               static_cast<std::size_t>(count), dir.path, below, dir.levels - 1);
        }
    }
    ::close(fd);
    return below;
}

// Held in the walk's order, the last to be entered going first when too
// many wait.
void put_in_walk_order(std::set<directory_warmer::wanted, directory_warmer::in_walk_order>& waiting,
                       std::vector<directory_warmer::wanted>& asked) {
    for (directory_warmer::wanted& dir : asked) {
        waiting.insert(std::move(dir));
    }
    while (waiting.size() > most_waiting) {
        waiting.erase(std::prev(waiting.end()));
    }
}

void* read_ahead_until_closed(void* state) {
    auto& shared = *static_cast<directory_warmer::shared_state*>(state);
    std::vector<std::uint64_t> buffer(4096);
    std::unique_lock<std::mutex> held(shared.lock);
    for (;;) {
        shared.wake.wait(held, [&shared] { return shared.closing || !shared.waiting.empty(); });
        if (shared.closing) {
            return nullptr;
        }
        const directory_warmer::wanted dir =
            std::move(shared.waiting.extract(shared.waiting.begin()).value());
        const int root_fd = shared.root_fd;
        ++shared.busy;
        held.unlock();
        std::vector<directory_warmer::wanted> below = read_ahead(root_fd, dir, buffer);
        held.lock();
        put_in_walk_order(shared.waiting, below);
        if (!below.empty()) {
            shared.wake.notify_all();
        }
        if (--shared.busy == 0) {
            shared.idle.notify_all();
        }
    }
}

}  // namespace

bool directory_warmer::in_walk_order::operator()(std::string_view a, std::string_view b) const {
    // A '/' ends a name, and so sorts before every byte a name holds.
    const auto rank = [](char c) {
        return c == '/' ? 0U : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1U;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&rank](char x, char y) { return rank(x) < rank(y); });
}

directory_warmer::~directory_warmer() {
    end();
    {
        const std::lock_guard<std::mutex> held(shared_.lock);
        shared_.closing = true;
    }
    shared_.wake.notify_all();
    for (const pthread_t thread : threads_) {
        ::pthread_join(thread, nullptr);
    }
}

void directory_warmer::begin(int root_fd) {
    end();
    const std::lock_guard<std::mutex> held(shared_.lock);
    shared_.root_fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
}

void directory_warmer::end() {
    std::unique_lock<std::mutex> held(shared_.lock);
    shared_.waiting.clear();
    shared_.idle.wait(held, [this] { return shared_.busy == 0; });
    // What those busy meanwhile found below theirs.
    shared_.waiting.clear();
    if (shared_.root_fd >= 0) {
        ::close(shared_.root_fd);
        shared_.root_fd = -1;
    }
}

void directory_warmer::ahead_of(warming_plan& plan, const listing& list, std::string_view below,
                                std::size_t from) {
    const std::vector<listed_entry>& entries = list.entries;
    std::vector<std::string> paths;
    std::size_t at = std::min(from, entries.size());
    std::size_t halfway = at;
    for (; at < entries.size() && paths.size() < directories_asked_at_once; ++at) {
        if (entries[at].kind == entry_kind::directory) {
            if (paths.size() == directories_asked_at_once / 2) {
                halfway = at;
            }
            std::string& path = paths.emplace_back(below);
            path += list.name(entries[at]);
        }
    }
    plan.asked_to = at;
    plan.ask_more_at = at < entries.size() ? halfway : std::numeric_limits<std::size_t>::max();
    ahead(std::move(paths), levels_below_asked);
}

void directory_warmer::ahead(std::vector<std::string> paths, unsigned levels) {
    if (paths.empty()) {
        return;
    }
    if (!started_) {
        start();
    }
    {
        const std::lock_guard<std::mutex> held(shared_.lock);
        if (shared_.root_fd < 0) {
            return;
        }
        std::vector<wanted> asked;
        asked.reserve(paths.size());
        for (std::string& path : paths) {
            asked.push_back({std::move(path), levels});
        }
        put_in_walk_order(shared_.waiting, asked);
    }
    shared_.wake.notify_all();
}

// pthread_create, as for the pool: a thread that cannot be started is one
// fewer reading ahead.
void directory_warmer::start() {
    started_ = true;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t thread{};
        if (::pthread_create(&thread, nullptr, read_ahead_until_closed, &shared_) != 0) {
            break;
        }
        threads_.push_back(thread);
    }
}

}  // namespace qevr::walk
