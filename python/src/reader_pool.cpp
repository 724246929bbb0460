#include "reader_pool.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include <sched.h>

namespace qevr::python {
namespace {

// The kernel's work per file (a lookup, an open, a status query, a read, a
// close) goes on on several processors at once; measured here on a folder
// of 10,000 small files, eight threads take three quarters of the time of
// four, and twelve no less than eight, as the kernel's locks on the folder
// and the file table begin to tell.
constexpr unsigned max_threads = 8;

// Below this many files one thread is as quick: handing them over costs
// waking the others.
constexpr std::size_t min_parallel_count = 32;

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace

reader_pool::reader_pool(unsigned threads) : wanted_(threads) {
}

reader_pool::~reader_pool() {
    wait_all();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

// Asked only once a scan has enough files for threads, so that a scan of a
// few paths costs no query of the processors.
void reader_pool::start_threads() {
    started_ = true;
    const unsigned extra = wanted_ != 0 ? wanted_ : std::min(usable_processors(), max_threads) - 1;
    for (unsigned i = 0; i < extra; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: read on those there are
        }
    }
}

reader_pool::group* reader_pool::claim(ticket last, std::size_t& index) {
    for (group& candidate : groups_) {
        if (candidate.id > last) {
            break;
        }
        if (candidate.next < candidate.count) {
            index = candidate.next++;
            return &candidate;
        }
    }
    return nullptr;
}

// A group stays in groups_ until its last call has returned, so `from`
// outlives the call.
void reader_pool::call(std::unique_lock<std::mutex>& lock, group& from, std::size_t index) {
    lock.unlock();
    from.work(index);
    lock.lock();
    if (++from.done == from.count) {
        done_.notify_all();
    }
}

void reader_pool::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::size_t index = 0;
        group* const from = claim(std::numeric_limits<ticket>::max(), index);
        if (from != nullptr) {
            call(lock, *from, index);
            continue;
        }
        if (stopping_) {
            return;
        }
        wake_.wait(lock);
    }
}

reader_pool::ticket reader_pool::submit(std::size_t count, std::function<void(std::size_t)> work) {
    if (count >= min_parallel_count && !started_) {
        start_threads();
    }
    if (count < min_parallel_count || threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        return last_ticket_;  // nothing more to wait for than before
    }
    ticket id = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        id = ++last_ticket_;
        groups_.push_back({.id = id, .work = std::move(work), .count = count});
    }
    wake_.notify_all();
    return id;
}

void reader_pool::wait(ticket last) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!groups_.empty() && groups_.front().done == groups_.front().count) {
            groups_.pop_front();
        }
        if (groups_.empty() || groups_.front().id > last) {
            return;
        }
        std::size_t index = 0;
        group* const from = claim(last, index);
        if (from != nullptr) {
            call(lock, *from, index);
        } else {
            done_.wait(lock);
        }
    }
}

void reader_pool::wait_all() {
    wait(std::numeric_limits<ticket>::max());
}

void reader_pool::run(std::size_t count, std::function<void(std::size_t)> work) {
    wait(submit(count, std::move(work)));
}

}  // namespace qevr::python
