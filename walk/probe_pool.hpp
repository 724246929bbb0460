#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <pthread.h>

#include "file_probe.hpp"

namespace qevr::walk {

// Reads file `index` of a run into `row`, on whichever thread claims it;
// called on several threads at once. `row` may hold what an earlier file
// left there: a reader sets every field of a row it gives as
// probe_result::row (fill_row does), and the others are not looked at.
using row_reader = std::function<probe_result(std::size_t index, file_row& row)>;

// Takes what the reader gave for file `index`; false stops the run.
using row_taker = std::function<bool(std::size_t index, probe_result result, const file_row& row)>;

// Reads the files `first` to `first` + rows.size() - 1 of a run into `rows`
// and `results`, together, on the pool's thread number `worker` (0 is the
// calling thread, the others its helpers); called on several threads at
// once, never twice at once for one worker.
using batch_reader = std::function<void(unsigned worker, std::size_t first,
                                        std::span<file_row> rows, std::span<probe_result> results)>;

// Work of its own the calling thread does while the row it hands over next
// is not in, rather than reading files the helpers would read; true when it
// did some, false when it has none for now.
using idle_work = std::function<bool()>;

struct pool_state;

// The threads one scan reads its files on. They are started once, for the
// first run long enough to repay them, and kept until the scan ends, so a
// scan never has more than `threads` reading at once, whatever its input.
// The calling thread is one of them: it reads too while the row it hands
// over next is not in. `threads` 0 stands for the processors this process
// may run on, at most four, since the kernel's work per file scales no
// further than that on the machines measured; at most eight once the scan
// is found to wait for the disk, or meets a folder of tens of thousands of
// files (read_on_more_threads).
//
// A thread claims the files of a run a batch at a time and sleeps only
// when there is nothing to claim; it is woken only when the thread it
// waits for knows it is waiting, and a helper that waits for room only
// once half the rows read ahead have been handed over, so that a scan
// makes a few context switches per run, not one per file.
class probe_pool {
public:
    // The most files a batch_reader is given at once.
    static constexpr std::size_t max_batch = 64;
    // The most threads a pool of `threads` 0 reads on.
    static constexpr unsigned most_default_threads = 4;
    // The same once the scan waits for the disk: a thread then spends most
    // of its time waiting, in its opens as in its reads. Measured in
    // doc/performance.md, "Across folders": sixteen were no faster.
    static constexpr unsigned most_waiting_threads = 8;

    explicit probe_pool(unsigned threads = 0);
    probe_pool(const probe_pool&) = delete;
    probe_pool& operator=(const probe_pool&) = delete;
    ~probe_pool();

    // Reads the files 0 to `files` - 1 with `read`, and hands each one's
    // result to `take` on the calling thread, in order of index, as soon as
    // it and every file before it have been read. Only a fixed number of
    // files are read ahead of the one handed over, so memory does not grow
    // with the run. Once `take` returns false, no file not yet begun is
    // read, and the call returns when the files begun are done. While the
    // next row is not in, the calling thread does `idle`'s work first.
    void run(std::size_t files, const row_reader& read, const row_taker& take,
             const idle_work& idle = {});

    // The same with files read `batch` (1 to max_batch) at a time: a batch
    // not yet begun when `take` returns false is not read.
    void run_batches(std::size_t files, std::size_t batch, const batch_reader& read,
                     const row_taker& take, const idle_work& idle = {});

    // The threads a run of `files` files is read on.
    [[nodiscard]] unsigned threads_for(std::size_t files) const;

    // From now on a pool of `threads` 0 reads on up to most_waiting_threads,
    // as the processors allow: the scan's reads wait for the disk, or a
    // folder holds enough files to pay for them. Helpers started now take
    // part from the next run on.
    void read_on_more_threads();

private:
    [[nodiscard]] unsigned wanted_threads() const;
    void start_helpers();

    unsigned threads_;
    unsigned most_threads_ = most_default_threads;  // for `threads` 0
    bool started_ = false;
    bool running_ = false;
    std::unique_ptr<pool_state> state_;
    std::vector<pthread_t> helpers_;
};

// A file met in a walk: its name, relative to the directory open as `dir_fd`.
struct walked_name {
    int dir_fd = -1;
    const char* name = nullptr;
};

// File `index` of a run, which may span directories.
using file_namer = std::function<walked_name(std::size_t index)>;

// The thread engine: the files `name(0)` to `name(files - 1)` met in a
// walk read on the pool's threads, each with probe_walked_file's calls of
// its own, their results and rows handed to `take` in order.
void read_walked_on_threads(probe_pool& pool, std::size_t files, const file_namer& name,
                            const row_taker& take, const idle_work& idle = {});

}  // namespace qevr::walk
