#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qevr::python {

// Threads that read files side by side. Opening and reading a small file is
// mostly the kernel's work, and on several processors at once a folder of
// them is read in a fraction of the time one thread takes.
class reader_pool {
public:
    // `threads` beside the caller's; 0 for as many as the processors the
    // process may use allow, up to eight in all.
    explicit reader_pool(unsigned threads = 0);
    reader_pool(const reader_pool&) = delete;
    reader_pool& operator=(const reader_pool&) = delete;
    ~reader_pool();

    // Calls work(i) once for each i below `count`, on the pool's threads and
    // the caller's, and returns when all calls have returned. `work` must
    // not throw. Few calls are made on the caller's thread alone: waking
    // the threads would cost more than they save.
    void run(std::size_t count, std::function<void(std::size_t)> work);

    // The same in two halves, so that the caller can do other work while
    // the pool's threads make the calls: start() hands them over and
    // returns (having made them itself when they are few), finish() takes
    // part in what is left and returns when all calls have returned.
    // finish() does nothing when no round is under way.
    void start(std::size_t count, std::function<void(std::size_t)> work);
    void finish();

private:
    void start_threads();
    void serve();
    // Makes calls of `round` until none is left; a thread that woke for a
    // round already over only looks.
    void drain(std::uint64_t round);

    unsigned wanted_;
    bool started_ = false;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The current round, read under the mutex; `work_` is called outside it.
    std::function<void(std::size_t)> work_;
    bool under_way_ = false;
    std::size_t count_ = 0;
    std::size_t next_ = 0;  // the next index to hand out
    std::uint64_t round_ = 0;
    unsigned busy_ = 0;  // threads working on the current round
    bool stopping_ = false;
};

}  // namespace qevr::python
