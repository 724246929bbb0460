#include "ordered_probe.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace qevr::scan {

namespace {

constexpr unsigned max_default_threads = 4;
// Starting and joining a thread costs about as much as reading ten files
// (some 45 us against 5 us per file, measured on Linux x86-64); a run
// shorter than two threads' worth is read on the calling thread alone.
constexpr std::size_t min_files_per_thread = 64;
// Rows read ahead of the one handed over; enough that no thread waits for
// the caller while it writes a row, few enough to stay in the cache.
constexpr std::size_t read_ahead = 256;

struct row_slot {
    file_row row;
    probe_result result = probe_result::row;
    // 1 + the sequence number of the row it holds. Sequence numbers go on
    // from run to run, so a slot filled in an earlier run never passes for
    // one of this run.
    std::atomic<std::size_t> filled_for{0};
};

}  // namespace

// Shared by the threads of the pool. A file's sequence number is claimed
// once, by one thread, and only while its slot is free: the row read
// read_ahead before it has been handed over.
struct pool_state {
    std::vector<row_slot> slots = std::vector<row_slot>(read_ahead);
    // The run: files [first, end) of the scan's sequence.
    std::size_t first = 0;
    std::size_t end = 0;
    const row_reader* read = nullptr;
    std::atomic<std::size_t> next{0};     // the lowest sequence number not yet claimed
    std::atomic<std::size_t> handed{0};   // rows handed over: all below this number
    std::atomic<bool> stopped{false};
    // Bumped to start a run, and once more to end the pool.
    std::atomic<unsigned> generation{0};
    std::atomic<unsigned> helpers_in_run{0};
    bool closing = false;
};

namespace {

std::optional<std::size_t> try_claim(pool_state& pool) {
    std::size_t number = pool.next.load(std::memory_order_relaxed);
    for (;;) {
        if (number >= pool.end ||
            number >= pool.handed.load(std::memory_order_acquire) + read_ahead) {
            return std::nullopt;
        }
        if (pool.next.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) {
            return number;
        }
    }
}

void read_claimed(pool_state& pool, std::size_t number) {
    // The reader fills the whole row; once stopped, the row is not used.
    row_slot& slot = pool.slots[number % read_ahead];
    slot.result = probe_result::row;
    if (!pool.stopped.load(std::memory_order_relaxed)) {
        slot.result = (*pool.read)(number - pool.first, slot.row);
    }
    slot.filled_for.store(number + 1, std::memory_order_release);
    slot.filled_for.notify_one();
}

// A helper's part in one run: read files while any are left, waiting for
// the caller to hand rows over whenever the read-ahead is full.
void take_part(pool_state& pool) {
    while (!pool.stopped.load(std::memory_order_acquire)) {
        const std::size_t handed = pool.handed.load(std::memory_order_acquire);
        if (const std::optional<std::size_t> number = try_claim(pool)) {
            read_claimed(pool, *number);
        } else if (pool.next.load(std::memory_order_relaxed) >= pool.end) {
            break;
        } else {
            pool.handed.wait(handed, std::memory_order_acquire);
        }
    }
}

// A helper's whole life: wait for a run, take part in it, say so, until
// the pool closes.
void* serve(void* shared) {
    pool_state& pool = *static_cast<pool_state*>(shared);
    unsigned seen = 0;
    for (;;) {
        pool.generation.wait(seen, std::memory_order_acquire);
        seen = pool.generation.load(std::memory_order_acquire);
        if (pool.closing) {
            return nullptr;
        }
        take_part(pool);
        if (pool.helpers_in_run.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            pool.helpers_in_run.notify_one();
        }
    }
}

// The caller reads files too while the row it hands over next is not in.
void wait_for_row(pool_state& pool, std::size_t number) {
    const std::atomic<std::size_t>& filled_for = pool.slots[number % read_ahead].filled_for;
    for (std::size_t seen = filled_for.load(std::memory_order_acquire); seen != number + 1;
         seen = filled_for.load(std::memory_order_acquire)) {
        if (const std::optional<std::size_t> other = try_claim(pool)) {
            read_claimed(pool, *other);
        } else {
            filled_for.wait(seen, std::memory_order_acquire);
        }
    }
}

void hand_over(pool_state& pool, const row_taker& take) {
    for (std::size_t number = pool.first; number < pool.end; ++number) {
        wait_for_row(pool, number);
        const row_slot& slot = pool.slots[number % read_ahead];
        const bool go_on = take(number - pool.first, slot.result, slot.row);
        if (!go_on) {
            pool.stopped.store(true, std::memory_order_release);
        }
        // Frees the slot, and wakes a helper waiting for room or, once
        // stopped, for the end.
        pool.handed.store(number + 1, std::memory_order_release);
        pool.handed.notify_all();
        if (!go_on) {
            return;
        }
    }
}

// Without helpers no row needs a slot of its own.
void read_alone(std::size_t files, const row_reader& read, const row_taker& take) {
    for (std::size_t index = 0; index < files; ++index) {
        file_row row;
        const probe_result result = read(index, row);
        if (!take(index, result, row)) {
            return;
        }
    }
}

unsigned allowed_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&allowed);
    return std::clamp(static_cast<unsigned>(std::max(count, 1)), 1U, max_default_threads);
}

}  // namespace

probe_pool::probe_pool(unsigned threads) : threads_(threads) {}

probe_pool::~probe_pool() {
    if (!started_) {
        return;
    }
    state_->closing = true;
    state_->generation.fetch_add(1, std::memory_order_release);
    state_->generation.notify_all();
    for (const pthread_t helper : helpers_) {
        ::pthread_join(helper, nullptr);
    }
}

unsigned probe_pool::threads_for(std::size_t files) const {
    if (files / min_files_per_thread < 2) {
        return 1;
    }
    if (started_) {
        return static_cast<unsigned>(helpers_.size() + 1);
    }
    // The processors are looked up only for a run long enough to use them.
    return threads_ == 0 ? allowed_processors() : threads_;
}

// pthread_create and not std::thread: the tools are built without
// exceptions, and std::thread reports a thread that cannot be started by
// throwing, which would end the process. A thread that cannot be started
// here leaves the work to the threads there are.
void probe_pool::start_helpers() {
    const unsigned wanted = threads_for(~std::size_t{0});
    started_ = true;
    state_ = std::make_unique<pool_state>();
    helpers_.reserve(wanted - 1);
    while (helpers_.size() + 1 < wanted) {
        pthread_t helper{};
        if (::pthread_create(&helper, nullptr, serve, state_.get()) != 0) {
            break;
        }
        helpers_.push_back(helper);
    }
}

void probe_pool::run(std::size_t files, const row_reader& read, const row_taker& take) {
    // A run started from within another's `take` has only the caller.
    if (threads_for(files) == 1 || running_) {
        read_alone(files, read, take);
        return;
    }
    if (!started_) {
        start_helpers();
    }
    pool_state& pool = *state_;
    pool.first = pool.end;
    pool.end = pool.first + files;
    pool.read = &read;
    pool.next.store(pool.first, std::memory_order_relaxed);
    pool.handed.store(pool.first, std::memory_order_relaxed);
    pool.stopped.store(false, std::memory_order_relaxed);
    pool.helpers_in_run.store(static_cast<unsigned>(helpers_.size()), std::memory_order_relaxed);
    pool.generation.fetch_add(1, std::memory_order_release);
    pool.generation.notify_all();
    running_ = true;
    hand_over(pool, take);
    running_ = false;
    // The run's reader and slots must outlive every helper's part in it.
    for (unsigned left = pool.helpers_in_run.load(std::memory_order_acquire); left != 0;
         left = pool.helpers_in_run.load(std::memory_order_acquire)) {
        pool.helpers_in_run.wait(left, std::memory_order_acquire);
    }
}

}  // namespace qevr::scan
