#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "walk/house_rules.hpp"
#include "walk/path_walk.hpp"

namespace qevr::python {

// Rows of a walk on their way to Python: copied out of the walk, so that
// the walk goes on while Python makes objects of them.
struct row_batch {
    std::string paths;  // the rows' paths, one after another
    std::vector<std::size_t> path_ends;
    std::vector<std::size_t> given;  // the index of the given path each row comes of
    std::vector<walk::file_row> rows;

    [[nodiscard]] std::size_t size() const { return rows.size(); }
    [[nodiscard]] std::string_view path(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : path_ends[i - 1];
        return std::string_view(paths).substr(start, path_ends[i] - start);
    }
    void clear();
};

// What qevr.scan asks for, in the bytes the system takes.
struct walk_request {
    std::vector<std::string> paths;  // no zero byte in any
    // Empty, or one for each of `paths`: the names of the regular files a
    // caller listed in that folder, read as a walk of it meets them
    // (neither link nor anything but a regular file, and only those the
    // patterns want), in place of a walk of the folder. So a tree cut
    // into parts gives the rows of its whole walk.
    std::vector<walk::listed_names> listed;
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    walk::io_engine io = walk::io_engine::automatic;
    walk::house_rules rules;  // judged in the walk, as QEVR_scan judges them
};

enum class start_outcome { started, no_thread, uring_refused };

struct walk_channel;

// The walk of a scan, on a thread of its own, handing its rows over a
// batch at a time. Only a few batches wait at once: the walk pauses while
// they are not taken, so memory does not grow with the number of files.
// It takes its budget of descriptors from what the process has free and
// never changes the process's limits.
class walk_thread {
public:
    explicit walk_thread(walk_request request);
    walk_thread(const walk_thread&) = delete;
    walk_thread& operator=(const walk_thread&) = delete;
    // Stops the walk and waits for its thread: every descriptor it held is
    // then closed.
    ~walk_thread();

    // Starts the thread; for io_engine::uring, waits until the engine has
    // said whether the kernel lets it read.
    [[nodiscard]] start_outcome start();

    // Waits at most `patience` for the next rows. True with them in `into`,
    // or with `into` empty once the walk is over; false when none came in
    // time.
    [[nodiscard]] bool next(row_batch& into, std::chrono::milliseconds patience);

    // Whether the walk ended for want of memory, the rows after those
    // handed over missing. Asked once next() has said the walk is over.
    [[nodiscard]] bool ran_out_of_memory() const;

    // Gives a batch taken with next() back for reuse.
    void give_back(row_batch&& batch);

private:
    static void* run(void* self);
    void walk();
    bool put(std::string_view path, const walk::file_row& row);

    walk_request request_;
    std::vector<char*> paths_;
    std::unique_ptr<walk_channel> channel_;
    walk::walk_state state_;
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace qevr::python
