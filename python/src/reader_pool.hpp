#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qevr::python {

// Threads that read files side by side. Opening and reading a small file is
// mostly the kernel's work, and on several processors at once a folder of
// them is read in a fraction of the time one thread takes.
//
// Work comes in groups of calls, taken in the order handed over; a thread
// done with its part of one group goes on with the next, so that a thread
// the system pauses in the middle of a call (on a busy machine, often)
// holds up the one group waited for, while the others go on with the
// groups after it.
class reader_pool {
public:
    using ticket = std::uint64_t;

    // `threads` beside the caller's; 0 for as many as the processors the
    // process may use allow, up to eight in all.
    explicit reader_pool(unsigned threads = 0);
    reader_pool(const reader_pool&) = delete;
    reader_pool& operator=(const reader_pool&) = delete;
    // Waits for every call handed over.
    ~reader_pool();

    // Hands over the calls work(i), one for each i below `count`, and
    // returns at once; `work` must not throw. Few calls are made there and
    // then on the caller's thread: waking the threads would cost more than
    // they save.
    ticket submit(std::size_t count, std::function<void(std::size_t)> work);

    // Returns when every call of the group `last` and of those handed over
    // before it has returned, making calls of them meanwhile.
    void wait(ticket last);
    void wait_all();

    // submit() and wait() in one.
    void run(std::size_t count, std::function<void(std::size_t)> work);

private:
    struct group {
        ticket id = 0;
        std::function<void(std::size_t)> work;
        std::size_t count = 0;
        std::size_t next = 0;  // the next index to hand out
        std::size_t done = 0;  // calls returned
    };

    void start_threads();
    void serve();
    // Under the mutex: a call of a group up to `last` not yet handed out.
    group* claim(ticket last, std::size_t& index);
    // Makes the call without the mutex, which `lock` holds before and after.
    void call(std::unique_lock<std::mutex>& lock, group& from, std::size_t index);

    unsigned wanted_;
    bool started_ = false;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;  // calls to make, or stopping
    std::condition_variable done_;  // a group's calls have all returned
    std::deque<group> groups_;      // not all returned or not yet waited for, oldest first
    ticket last_ticket_ = 0;
    bool stopping_ = false;
};

}  // namespace qevr::python
