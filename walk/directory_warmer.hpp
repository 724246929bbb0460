#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace qevr::walk {

// Reads ahead, on threads of its own, the directories a walk is about to
// enter, so that their inodes and entries are in the cache by the time the
// walk opens and lists them. From a cold cache a walk of many small folders
// otherwise waits for the disk twice a folder, one folder after another,
// while the reads of their files go on in parallel. What it reads it throws
// away: nothing a walk hands over depends on it, and it follows no link.
class directory_warmer {
public:
    // Threads, and so reads waiting for the disk at once.
    static constexpr unsigned threads = 8;
    // One descriptor a thread, and the walk's root.
    static constexpr std::size_t descriptors_held = threads + 1;

    directory_warmer() = default;
    directory_warmer(const directory_warmer&) = delete;
    directory_warmer& operator=(const directory_warmer&) = delete;
    ~directory_warmer();

    // A walk of the directory open as `root_fd` begins: the paths asked
    // for are below it.
    void begin(int root_fd);
    // The walk ends: nothing more is read for it, and what was asked for
    // and not begun is forgotten.
    void end();

    // The directories at `paths` below the root, in the order the walk
    // enters them, and those below them down to `levels` further; they come
    // before those asked for earlier, which the walk enters after them.
    void ahead(std::vector<std::string> paths, unsigned levels);

    // A directory to read, and how many levels below it too.
    struct wanted {
        std::string path;
        unsigned levels = 0;
    };

    // Shared with the threads; public for the function they run.
    struct shared_state {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<wanted> waiting;
        int root_fd = -1;
        unsigned busy = 0;
        bool closing = false;
    };

private:
    void start();

    shared_state shared_;
    bool started_ = false;
    std::vector<pthread_t> threads_;
};

}  // namespace qevr::walk
