#include "probe_pool.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace qevr::walk {

namespace {

// Starting and joining a thread costs about as much as reading ten files
// (some 45 us against 5 us per file, measured on Linux x86-64); a run
// shorter than two threads' worth is read on the calling thread alone.
constexpr std::size_t min_files_per_thread = 64;
// Rows read ahead of the one handed over, in slots of a batch each. A
// helper that finds no free slot sleeps until half of them are free again,
// so that even a caller slower than its helpers (a slow pipe on standard
// output) wakes its three helpers once per 512 rows, not once per row.
constexpr std::size_t read_ahead = 1024;
// The files a thread of run() claims at once: small enough that a run of
// a few hundred files still spreads over four threads.
constexpr std::size_t file_batch = 16;
// Polls before a wait for a batch sleeps. A batch takes some 100 to 300 us
// to read, and a sleep and its wake-up cost a context switch each and
// some 10 us; polling this long (tens of microseconds) catches a batch that
// is nearly in without burning a processor for long.
constexpr int polls_before_sleep = 2000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
    asm volatile("yield");
#endif
}

template <typename Done>
bool poll_until(const Done& done) {
    for (int i = 0; i < polls_before_sleep; ++i) {
        if (done()) {
            return true;
        }
        relax();
    }
    return done();
}

struct batch_slot {
    // 1 + the sequence number of the batch it holds. Sequence numbers go
    // on from run to run, so a slot filled in an earlier run never passes
    // for one of this run.
    std::atomic<std::size_t> filled_for{0};
};

}  // namespace

struct pool_state;

struct helper_start {
    pool_state* pool = nullptr;
    unsigned worker = 0;
    unsigned generation = 0;  // the pool's when it started: its first run is the next
};

// Shared by the threads of the pool. A batch's sequence number is claimed
// once, by one thread, and only while its slot is free: the batch read
// slot_count before it has been handed over.
struct pool_state {
    std::array<batch_slot, read_ahead> slots;
    std::vector<file_row> rows = std::vector<file_row>(read_ahead);  // slot_count slots of `batch`
    std::vector<probe_result> results = std::vector<probe_result>(read_ahead);
    std::size_t batch = 1;
    std::size_t slot_count = read_ahead;
    // The run: batches [first, end) of the scan's sequence, `files` files.
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t files = 0;
    const batch_reader* read = nullptr;
    const idle_work* idle = nullptr;     // may be empty
    std::atomic<std::size_t> next{0};    // the lowest batch not yet claimed
    std::atomic<std::size_t> handed{0};  // batches handed over: all below this number
    std::atomic<bool> stopped{false};
    // Bumped to start a run, and once more to end the pool.
    std::atomic<unsigned> generation{0};
    std::atomic<unsigned> helpers_in_run{0};
    bool closing = false;
    // Each wait sleeps on a word of its own, and the thread that would wake
    // it calls into the kernel only when the sleeper has said it sleeps.
    std::atomic<std::size_t> caller_waits_for{0};  // 1 + the batch the caller sleeps on
    std::atomic<std::uint32_t> caller_wake{0};
    std::atomic<unsigned> room_waiters{0};
    std::atomic<std::uint32_t> room_wake{0};
    std::atomic<bool> caller_waits_for_helpers{false};
    std::vector<helper_start> starts;  // one per helper, never moved once started

    [[nodiscard]] std::size_t files_in(std::size_t number) const {
        return std::min(batch, files - (number - first) * batch);
    }
};

namespace {

std::optional<std::size_t> try_claim(pool_state& pool) {
    std::size_t number = pool.next.load(std::memory_order_relaxed);
    for (;;) {
        if (number >= pool.end ||
            number >= pool.handed.load(std::memory_order_acquire) + pool.slot_count) {
            return std::nullopt;
        }
        if (pool.next.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) {
            return number;
        }
    }
}

void read_claimed(pool_state& pool, std::size_t number, unsigned worker) {
    const std::size_t at = number % pool.slot_count * pool.batch;
    const std::size_t count = pool.files_in(number);
    if (!pool.stopped.load(std::memory_order_relaxed)) {
        (*pool.read)(worker, (number - pool.first) * pool.batch,
                     std::span<file_row>(pool.rows).subspan(at, count),
                     std::span<probe_result>(pool.results).subspan(at, count));
    }
    pool.slots[number % pool.slot_count].filled_for.store(number + 1, std::memory_order_seq_cst);
    if (pool.caller_waits_for.load(std::memory_order_seq_cst) == number + 1) {
        pool.caller_wake.fetch_add(1, std::memory_order_seq_cst);
        pool.caller_wake.notify_one();
    }
}

// Room to claim a batch, or nothing left to claim, which ends a helper's
// part in the run.
bool may_go_on(const pool_state& pool) {
    const std::size_t next = pool.next.load(std::memory_order_seq_cst);
    return next >= pool.end ||
           next < pool.handed.load(std::memory_order_seq_cst) + pool.slot_count ||
           pool.stopped.load(std::memory_order_seq_cst);
}

void wait_for_room(pool_state& pool) {
    const std::uint32_t seen = pool.room_wake.load(std::memory_order_seq_cst);
    pool.room_waiters.fetch_add(1, std::memory_order_seq_cst);
    if (!may_go_on(pool)) {
        pool.room_wake.wait(seen, std::memory_order_seq_cst);
    }
    pool.room_waiters.fetch_sub(1, std::memory_order_seq_cst);
}

// After a batch is handed over or the run is stopped: wakes the helpers
// that wait for room, if any do, once half the slots are free.
void offer_room(pool_state& pool) {
    if (pool.room_waiters.load(std::memory_order_seq_cst) == 0) {
        return;
    }
    const std::size_t next = pool.next.load(std::memory_order_seq_cst);
    const std::size_t handed = pool.handed.load(std::memory_order_seq_cst);
    if (next >= pool.end || handed + pool.slot_count - next >= pool.slot_count / 2 ||
        pool.stopped.load(std::memory_order_seq_cst)) {
        pool.room_wake.fetch_add(1, std::memory_order_seq_cst);
        pool.room_wake.notify_all();
    }
}

// A helper's part in one run: read batches while any are left, waiting
// for the caller to hand rows over whenever the slots are full.
void take_part(pool_state& pool, unsigned worker) {
    while (!pool.stopped.load(std::memory_order_acquire)) {
        if (const std::optional<std::size_t> number = try_claim(pool)) {
            read_claimed(pool, *number, worker);
        } else if (pool.next.load(std::memory_order_relaxed) >= pool.end) {
            break;
        } else {
            wait_for_room(pool);
        }
    }
}

// A helper's whole life: wait for a run, take part in it, say so, until
// the pool closes.
void* take_part_in_runs(void* start) {
    const helper_start& self = *static_cast<const helper_start*>(start);
    pool_state& pool = *self.pool;
    unsigned seen = self.generation;
    for (;;) {
        pool.generation.wait(seen, std::memory_order_acquire);
        seen = pool.generation.load(std::memory_order_acquire);
        if (pool.closing) {
            return nullptr;
        }
        take_part(pool, self.worker);
        if (pool.helpers_in_run.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            pool.caller_waits_for_helpers.load(std::memory_order_seq_cst)) {
            pool.helpers_in_run.notify_one();
        }
    }
}

// The caller reads batches too while the one it hands over next is not in.
void wait_for_batch(pool_state& pool, std::size_t number) {
    const std::atomic<std::size_t>& filled_for = pool.slots[number % pool.slot_count].filled_for;
    const auto in = [&filled_for, number] {
        return filled_for.load(std::memory_order_acquire) == number + 1;
    };
    while (!in()) {
        if (*pool.idle && (*pool.idle)()) {
            continue;
        }
        if (const std::optional<std::size_t> other = try_claim(pool)) {
            read_claimed(pool, *other, 0);
            continue;
        }
        // Nothing to claim until this batch is handed over: only its reader
        // can end the wait.
        if (poll_until(in)) {
            return;
        }
        const std::uint32_t seen = pool.caller_wake.load(std::memory_order_seq_cst);
        pool.caller_waits_for.store(number + 1, std::memory_order_seq_cst);
        if (filled_for.load(std::memory_order_seq_cst) != number + 1) {
            pool.caller_wake.wait(seen, std::memory_order_seq_cst);
        }
        pool.caller_waits_for.store(0, std::memory_order_relaxed);
    }
}

void hand_over(pool_state& pool, const row_taker& take) {
    for (std::size_t number = pool.first; number < pool.end; ++number) {
        wait_for_batch(pool, number);
        const std::size_t at = number % pool.slot_count * pool.batch;
        const std::size_t first_index = (number - pool.first) * pool.batch;
        for (std::size_t i = 0; i < pool.files_in(number); ++i) {
            if (!take(first_index + i, pool.results[at + i], pool.rows[at + i])) {
                pool.stopped.store(true, std::memory_order_seq_cst);
                offer_room(pool);
                return;
            }
        }
        pool.handed.store(number + 1, std::memory_order_seq_cst);
        offer_room(pool);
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

void read_alone(std::size_t files, std::size_t batch, const batch_reader& read,
                const row_taker& take) {
    std::vector<file_row> rows(std::min(batch, files));
    std::vector<probe_result> results(rows.size());
    for (std::size_t first = 0; first < files; first += batch) {
        const std::size_t count = std::min(batch, files - first);
        read(0, first, std::span<file_row>(rows).first(count),
             std::span<probe_result>(results).first(count));
        for (std::size_t i = 0; i < count; ++i) {
            if (!take(first + i, results[i], rows[i])) {
                return;
            }
        }
    }
}

unsigned allowed_processors(unsigned most) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&allowed);
    return std::clamp(static_cast<unsigned>(std::max(count, 1)), 1U, most);
}

}  // namespace

probe_pool::probe_pool(unsigned threads) : threads_(threads) {
}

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
    return wanted_threads();
}

unsigned probe_pool::wanted_threads() const {
    return threads_ == 0 ? allowed_processors(most_threads_) : threads_;
}

void probe_pool::read_on_more_threads() {
    if (most_threads_ == most_waiting_threads) {
        return;
    }
    most_threads_ = most_waiting_threads;
    if (started_) {
        start_helpers();
    }
}

// pthread_create and not std::thread: the tools are built without
// exceptions, and std::thread reports a thread that cannot be started by
// throwing, which would end the process. A thread that cannot be started
// here leaves the work to the threads there are.
// Helpers may be started in the middle of a run, from its `take` or
// `idle`: they wait for the next.
void probe_pool::start_helpers() {
    const unsigned wanted = wanted_threads();
    if (!started_) {
        started_ = true;
        state_ = std::make_unique<pool_state>();
        // Never moved once a helper has its own.
        state_->starts.reserve(std::max<std::size_t>(threads_, most_waiting_threads));
    }
    while (helpers_.size() + 1 < wanted && state_->starts.size() < state_->starts.capacity()) {
        helper_start& start = state_->starts.emplace_back(
            helper_start{.pool = state_.get(),
                         .worker = static_cast<unsigned>(helpers_.size() + 1),
                         .generation = state_->generation.load(std::memory_order_relaxed)});
        pthread_t helper{};
        if (::pthread_create(&helper, nullptr, take_part_in_runs, &start) != 0) {
            state_->starts.pop_back();
            break;
        }
        helpers_.push_back(helper);
    }
}

void probe_pool::run(std::size_t files, const row_reader& read, const row_taker& take,
                     const idle_work& idle) {
    // A run started from within another's `take` has only the caller.
    if (threads_for(files) == 1 || running_) {
        read_alone(files, read, take);
        return;
    }
    if (!started_) {
        start_helpers();
    }
    const pool_state& pool = *state_;
    run_batches(
        files, file_batch,
        [&read, &pool](unsigned, std::size_t first, std::span<file_row> rows,
                       std::span<probe_result> results) {
            // A file not begun once the run is stopped is not read.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (pool.stopped.load(std::memory_order_relaxed)) {
                    return;
                }
                results[i] = read(first + i, rows[i]);
            }
        },
        take, idle);
}

void probe_pool::run_batches(std::size_t files, std::size_t batch, const batch_reader& read,
                             const row_taker& take, const idle_work& idle) {
    batch = std::clamp<std::size_t>(batch, 1, max_batch);
    if (threads_for(files) == 1 || running_) {
        read_alone(files, batch, read, take);
        return;
    }
    if (!started_) {
        start_helpers();
    }
    pool_state& pool = *state_;
    pool.batch = batch;
    pool.slot_count = read_ahead / batch;
    pool.files = files;
    pool.first = pool.end;
    pool.end = pool.first + (files + batch - 1) / batch;
    pool.read = &read;
    pool.idle = &idle;
    pool.next.store(pool.first, std::memory_order_relaxed);
    pool.handed.store(pool.first, std::memory_order_relaxed);
    pool.stopped.store(false, std::memory_order_relaxed);
    pool.helpers_in_run.store(static_cast<unsigned>(helpers_.size()), std::memory_order_relaxed);
    pool.generation.fetch_add(1, std::memory_order_release);
    pool.generation.notify_all();
    running_ = true;
    hand_over(pool, take);
    running_ = false;
    // The run's reader and slots must outlive every helper's part in it;
    // the helpers are nearly always done by now.
    const auto done = [&pool] { return pool.helpers_in_run.load(std::memory_order_acquire) == 0; };
    if (poll_until(done)) {
        return;
    }
    pool.caller_waits_for_helpers.store(true, std::memory_order_seq_cst);
    for (unsigned left = pool.helpers_in_run.load(std::memory_order_seq_cst); left != 0;
         left = pool.helpers_in_run.load(std::memory_order_seq_cst)) {
        pool.helpers_in_run.wait(left, std::memory_order_seq_cst);
    }
    pool.caller_waits_for_helpers.store(false, std::memory_order_relaxed);
}

void read_walked_on_threads(probe_pool& pool, std::size_t files, const file_namer& name,
                            const row_taker& take, const idle_work& idle) {
    pool.run(
        files,
        [&name](std::size_t index, file_row& row) {
            const walked_name file = name(index);
            return probe_walked_file(file.dir_fd, file.name, row);
        },
        take, idle);
}

}  // namespace qevr::walk
