#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "listing.hpp"

namespace qevr::walk {

// When a walk asks for the subdirectories of one of its folders to be read
// ahead: a part at a time, the next part once the walk has entered half of
// the last, so that a folder of thousands never asks for more than the
// reader ahead keeps waiting (doc/performance.md, "Across folders").
struct warming_plan {
    // The entries before this have had their directories asked for.
    std::size_t asked_to = 0;
    // The walk asks for the next part once it enters the entry here.
    std::size_t ask_more_at = std::numeric_limits<std::size_t>::max();
};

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

    // The directories at `paths` below the root, and those below them down
    // to `levels` further. Whenever they were asked for, they are read in
    // the order the walk enters them.
    void ahead(std::vector<std::string> paths, unsigned levels);

    // The first part of the subdirectories of `list`, the folder `below`
    // the root (empty for the root, else with a '/' after it), from its
    // entry `from` on, each with the levels below it; `plan` says when the
    // next part is asked for.
    void ahead_of(warming_plan& plan, const listing& list, std::string_view below,
                  std::size_t from = 0);
    // The walk, in the folder `plan` is of, is about to enter its entry
    // `next`: the next part of its subdirectories is asked for if due.
    void on_the_way(warming_plan& plan, const listing& list, std::string_view below,
                    std::size_t next) {
        if (next >= plan.ask_more_at) {
            ahead_of(plan, list, below, plan.asked_to);
        }
    }

    // A directory to read, and how many levels below it too.
    struct wanted {
        std::string path;
        unsigned levels = 0;
    };

    // Paths below the root in the order a walk enters them: name by name,
    // each byte by byte, so that a folder comes before what it holds, and
    // "a/b" before "a-b".
    struct in_walk_order {
        [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const;
        [[nodiscard]] bool operator()(const wanted& a, const wanted& b) const {
            return (*this)(a.path, b.path);
        }
    };

    // Shared with the threads; public for the function they run.
    struct shared_state {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        std::set<wanted, in_walk_order> waiting;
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
