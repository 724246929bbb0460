#include "reader_pool.hpp"

#include <algorithm>
#include <system_error>

#include <sched.h>

namespace qevr::python {
namespace {

// Beyond four threads the kernel's locks on the folder and the file table
// make each further one cost more than it saves.
constexpr unsigned max_threads = 4;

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
void reader_pool::start() {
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
        const std::function<void(std::size_t)>* const work = work_;
        ++busy_;
        lock.unlock();
        drain(work, seen);
        lock.lock();
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void reader_pool::drain(const std::function<void(std::size_t)>* work, std::uint64_t round) {
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A thread that woke late may find the next round begun: it
            // takes no index of it with the last round's work.
            if (round_ != round || next_ >= count_) {
                return;
            }
            index = next_++;
        }
        (*work)(index);
    }
}

void reader_pool::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count >= min_parallel_count && !started_) {
        start();
    }
    if (count < min_parallel_count || threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    std::uint64_t round = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        round = ++round_;
    }
    wake_.notify_all();
    drain(&work, round);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace qevr::python
