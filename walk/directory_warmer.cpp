#include "directory_warmer.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define QEVR_HAVE_OPENAT2 1
#endif

namespace qevr::walk {
namespace {

// A deep tree asks for more than the walk can use soon: the oldest go.
constexpr std::size_t most_waiting = 4096;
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

void read_ahead(int root_fd, const std::string& path, std::vector<std::uint64_t>& buffer) {
    const int fd = open_beneath(root_fd, path.c_str());
    if (fd < 0) {
        return;
    }
    for (int i = 0; i < most_buffers; ++i) {
        const ssize_t count = ::getdents64(fd, buffer.data(), buffer.size() * sizeof buffer[0]);
        if (count <= 0 && !(count < 0 && errno == EINTR)) {
            break;
        }
    }
    ::close(fd);
}

void* serve(void* state) {
    auto& shared = *static_cast<directory_warmer::shared_state*>(state);
    std::vector<std::uint64_t> buffer(4096);
    std::unique_lock<std::mutex> held(shared.lock);
    for (;;) {
        shared.wake.wait(held, [&shared] { return shared.closing || !shared.waiting.empty(); });
        if (shared.closing) {
            return nullptr;
        }
        const std::string path = std::move(shared.waiting.front());
        shared.waiting.pop_front();
        const int root_fd = shared.root_fd;
        ++shared.busy;
        held.unlock();
        read_ahead(root_fd, path, buffer);
        held.lock();
        if (--shared.busy == 0) {
            shared.idle.notify_all();
        }
    }
}

}  // namespace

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
    if (shared_.root_fd >= 0) {
        ::close(shared_.root_fd);
        shared_.root_fd = -1;
    }
}

void directory_warmer::ahead(std::vector<std::string> paths) {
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
        for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
            shared_.waiting.push_front(std::move(*path));
        }
        while (shared_.waiting.size() > most_waiting) {
            shared_.waiting.pop_back();
        }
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
        if (::pthread_create(&thread, nullptr, serve, &shared_) != 0) {
            break;
        }
        threads_.push_back(thread);
    }
}

}  // namespace qevr::walk
