#include "reader_pool.hpp"

#include <algorithm>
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

// Below this many files one thread is as quick: a round costs waking the
// others and waiting for the last of them.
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

reader_pool::reader_pool(unsigned threads) : wanted_(threads) {}

reader_pool::~reader_pool() {
    finish();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

// Asked only once a run has enough files for threads, so that a scan of a
// few paths costs no query of the processors.
void reader_pool::start_threads() {
    started_ = true;
    const unsigned extra =
        wanted_ != 0 ? wanted_ : std::min(usable_processors(), max_threads) - 1;
    for (unsigned i = 0; i < extra; ++i) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: read on those there are
        }
    }
}

void reader_pool::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = round_;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) {
            return;
        }
        seen = round_;
        ++busy_;
        lock.unlock();
        drain(seen);
        lock.lock();
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void reader_pool::drain(std::uint64_t round) {
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A thread that woke late may find the next round begun: it
            // takes no index of it for the last round.
            if (round_ != round || next_ >= count_) {
                return;
            }
            index = next_++;
        }
        work_(index);
    }
}

void reader_pool::run(std::size_t count, std::function<void(std::size_t)> work) {
    start(count, std::move(work));
    finish();
}

void reader_pool::start(std::size_t count, std::function<void(std::size_t)> work) {
    finish();
    if (count >= min_parallel_count && !started_) {
        start_threads();
    }
    if (count < min_parallel_count || threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_ = std::move(work);
        count_ = count;
        next_ = 0;
        ++round_;
        under_way_ = true;
    }
    wake_.notify_all();
}

void reader_pool::finish() {
    std::uint64_t round = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!under_way_) {
            return;
        }
        round = round_;
    }
    drain(round);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    under_way_ = false;
    work_ = nullptr;
}

}  // namespace qevr::python
