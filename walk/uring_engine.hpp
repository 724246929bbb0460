#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "file_probe.hpp"
#include "io_engine.hpp"
#include "probe_pool.hpp"

namespace qevr::walk {

struct uring_worker;

// Reads the files a walk meets through io_uring, with one ring for each
// thread of the scan's pool and a batch of files at a time, whichever
// directories they lie in: their opens in one submission, then an fstat
// each, then their reads in one submission, then their closes. The rows
// are those inspect_at gives.
class uring_engine {
public:
    // Files a ring holds open at once: a batch, each the size of a
    // submission. The calls per file are the same for any batch; 64 is
    // the most the pool hands a reader at once, and the batches measured
    // are in doc/performance.md, "Cost".
    static constexpr std::size_t batch_files = 64;
    // The descriptors the engine may hold at once, rings included, when it
    // is usable: on the threads a pool starts with, and on those it reads
    // on once the scan waits for the disk.
    static constexpr std::size_t descriptors_held =
        probe_pool::most_default_threads * (batch_files + 1);
    static constexpr std::size_t descriptors_held_waiting =
        probe_pool::most_waiting_threads * (batch_files + 1);

    explicit uring_engine(io_engine choice = io_engine::automatic);
    uring_engine(const uring_engine&) = delete;
    uring_engine& operator=(const uring_engine&) = delete;
    ~uring_engine();

    // Whether the walk's files are read through io_uring. Asked once, on
    // the first call, of the kernel: a ring must be set up on the calling
    // thread and open, read and close be among its operations. Always
    // false for io_engine::threads and in a build without liburing.
    [[nodiscard]] bool usable();

    // The engine a scan asked for; before the first call of usable().
    void choose(io_engine choice) { choice_ = choice; }

    // Never io_uring, whatever was chosen: where the descriptors a process
    // may hold are too few for its batches beside a walk's directories.
    void refuse() {
        asked_ = true;
        usable_ = false;
    }

    // From now on each open goes to the kernel's workers at once: the
    // scan waits for the disk, and an open tried first on the ring's own
    // thread finds its name not in the cache and fails there, after taking
    // a descriptor and giving it back; warm, every open is found on the
    // ring's thread (doc/performance.md, "Across folders").
    void send_opens_to_workers() { opens_to_workers_.store(true, std::memory_order_relaxed); }

    // Reads the files `name(0)` to `name(files - 1)` met in a walk on the
    // pool's threads, as probe_walked_file reads them, and hands their
    // results and rows to `take` in order on the calling thread, which runs
    // `idle` while it waits; usable() must be true.
    void read_files(probe_pool& pool, std::size_t files, const file_namer& name,
                    const row_taker& take, const idle_work& idle);

private:
    io_engine choice_;
    bool asked_ = false;
    bool usable_ = false;
    // Set by the walk's thread while the pool's threads read.
    std::atomic<bool> opens_to_workers_{false};
    // Set once the kernel could start no worker for a batch: the rest of
    // the scan is read with plain calls, as the thread engine reads.
    std::atomic<bool> workers_refused_{false};
    std::vector<std::unique_ptr<uring_worker>> workers_;  // one per thread of the pool
};

}  // namespace qevr::walk
