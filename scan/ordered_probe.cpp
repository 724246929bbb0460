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
// (some 45 us against 5 us per file, measured on Linux x86-64).
constexpr std::size_t min_files_per_thread = 64;
// Rows read ahead of the one handed over; enough that no thread waits for
// the caller while it writes a row, few enough to stay in the cache.
constexpr std::size_t read_ahead = 256;

struct row_slot {
    file_row row;
    probe_result result = probe_result::row;
    std::atomic<std::size_t> filled_for{0};  // 1 + the index of the row it holds
};

// Shared by the threads of one run. A file's index is claimed once, by
// one thread, and only while its slot is free: the row read read_ahead
// before it has been handed over.
struct run_state {
    std::size_t files = 0;
    const row_reader* read = nullptr;
    std::vector<row_slot> slots = std::vector<row_slot>(read_ahead);
    std::atomic<std::size_t> next{0};    // the lowest index not yet claimed
    std::atomic<std::size_t> handed{0};  // rows handed over so far
    std::atomic<bool> stopped{false};
};

std::optional<std::size_t> try_claim(run_state& run) {
    std::size_t index = run.next.load(std::memory_order_relaxed);
    for (;;) {
        if (index >= run.files ||
            index >= run.handed.load(std::memory_order_acquire) + read_ahead) {
            return std::nullopt;
        }
        if (run.next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) {
            return index;
        }
    }
}

void read_claimed(run_state& run, std::size_t index) {
    row_slot& slot = run.slots[index % read_ahead];
    slot.row = file_row{};
    slot.result = probe_result::row;
    if (!run.stopped.load(std::memory_order_relaxed)) {
        slot.result = (*run.read)(index, slot.row);
    }
    slot.filled_for.store(index + 1, std::memory_order_release);
    slot.filled_for.notify_one();
}

// A helper thread's whole life: read files while any are left, waiting
// for the caller to hand rows over whenever the read-ahead is full.
void* read_files(void* shared) {
    run_state& run = *static_cast<run_state*>(shared);
    while (!run.stopped.load(std::memory_order_acquire)) {
        const std::size_t handed = run.handed.load(std::memory_order_acquire);
        if (const std::optional<std::size_t> index = try_claim(run)) {
            read_claimed(run, *index);
        } else if (run.next.load(std::memory_order_relaxed) >= run.files) {
            break;
        } else {
            run.handed.wait(handed, std::memory_order_acquire);
        }
    }
    return nullptr;
}

// The caller reads files too while the row it hands over next is not in.
void wait_for_row(run_state& run, std::size_t index) {
    const std::atomic<std::size_t>& filled_for = run.slots[index % read_ahead].filled_for;
    for (std::size_t seen = filled_for.load(std::memory_order_acquire); seen != index + 1;
         seen = filled_for.load(std::memory_order_acquire)) {
        if (const std::optional<std::size_t> other = try_claim(run)) {
            read_claimed(run, *other);
        } else {
            filled_for.wait(seen, std::memory_order_acquire);
        }
    }
}

void hand_over(run_state& run, const row_taker& take) {
    for (std::size_t index = 0; index < run.files; ++index) {
        wait_for_row(run, index);
        const row_slot& slot = run.slots[index % read_ahead];
        const bool go_on = take(index, slot.result, slot.row);
        if (!go_on) {
            run.stopped.store(true, std::memory_order_release);
        }
        // Frees the slot, and wakes a helper waiting for room or, once
        // stopped, for the end.
        run.handed.store(index + 1, std::memory_order_release);
        run.handed.notify_all();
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

unsigned probe_threads_for(std::size_t files, unsigned threads) {
    const std::size_t useful = files / min_files_per_thread;
    if (useful < 2) {
        return 1;
    }
    if (threads == 0) {
        static const unsigned processors = allowed_processors();
        threads = processors;
    }
    return static_cast<unsigned>(std::min<std::size_t>(threads, useful));
}

void probe_in_order(std::size_t files, unsigned threads, const row_reader& read,
                    const row_taker& take) {
    const unsigned wanted = probe_threads_for(files, threads);
    if (wanted == 1) {
        read_alone(files, read, take);
        return;
    }
    run_state run;
    run.files = files;
    run.read = &read;
    std::vector<pthread_t> helpers;
    helpers.reserve(wanted - 1);
    while (helpers.size() + 1 < wanted) {
        pthread_t helper{};
        if (::pthread_create(&helper, nullptr, read_files, &run) != 0) {
            break;
        }
        helpers.push_back(helper);
    }
    hand_over(run, take);
    for (const pthread_t helper : helpers) {
        ::pthread_join(helper, nullptr);
    }
}

}  // namespace qevr::scan
