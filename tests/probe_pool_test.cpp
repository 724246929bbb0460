// Reading a run of files on several threads: every row and result arrives
// on the calling thread, in order, the same as when one thread reads them,
// and a run stopped early ends without waiting for the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "support/every_kind_folder.hpp"
#include "support/row_text.hpp"
#include "walk/file_probe.hpp"
#include "walk/probe_pool.hpp"

namespace qevr {
namespace {

using walk::file_row;

// A folder of files of every kind a walk can meet, each unlike its
// neighbours, and names that are missing by the time they are read.
class probe_pool : public ::testing::Test {
protected:
    static constexpr std::size_t file_count = 1000;

    void SetUp() override { ASSERT_GE(folder.fd(), 0); }

    static bool is_directory(std::size_t index) {
        return testing::every_kind_folder::kind(index) == testing::met_kind::directory;
    }

    // Reads a name of the folder as a walk does; a directory among them is
    // passed on as one, as a path given to QEVR_scan would be.
    [[nodiscard]] walk::row_reader reader() const {
        return [this](std::size_t index, file_row& row) {
            row = file_row{};  // a skipped entry leaves the row as it was
            walk::probe_walked_file(folder.fd(), folder.name(index), row);
            return is_directory(index) ? walk::probe_result::directory : walk::probe_result::row;
        };
    }

    std::vector<std::string> read_alone() const {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < folder.size(); ++i) {
            file_row row;
            walk::probe_walked_file(folder.fd(), folder.name(i), row);
            rows.push_back(testing::row_text(row));
            rows.back() += is_directory(i) ? " directory" : "";
        }
        return rows;
    }

    testing::every_kind_folder folder{file_count};
};

TEST_F(probe_pool, hands_every_row_over_in_order_on_the_calling_thread) {
    const std::vector<std::string> expected = read_alone();
    ASSERT_EQ(expected.size(), file_count);
    for (const unsigned threads : {0U, 1U, 2U, 3U, 4U, 16U}) {
        std::vector<std::string> rows;
        std::size_t next_index = 0;
        bool in_order = true;
        bool on_caller = true;
        const std::thread::id caller = std::this_thread::get_id();
        walk::probe_pool pool(threads);
        pool.run(file_count, reader(),
                 [&](std::size_t index, walk::probe_result result, const file_row& row) {
                     in_order = in_order && index == next_index++;
                     on_caller = on_caller && std::this_thread::get_id() == caller;
                     rows.push_back(testing::row_text(row));
                     rows.back() += result == walk::probe_result::directory ? " directory" : "";
                     return true;
                 });
        EXPECT_TRUE(in_order) << threads << " threads";
        EXPECT_TRUE(on_caller) << threads << " threads";
        EXPECT_EQ(rows, expected) << threads << " threads";
    }
}

TEST_F(probe_pool, stops_handing_rows_over_once_told_to) {
    for (const unsigned threads : {1U, 4U}) {
        for (const std::size_t last : {std::size_t{0}, std::size_t{1}, std::size_t{255},
                                       std::size_t{256}, std::size_t{700}, file_count - 1}) {
            std::size_t calls = 0;
            walk::probe_pool pool(threads);
            pool.run(file_count, reader(),
                     [&](std::size_t index, walk::probe_result, const file_row&) {
                         ++calls;
                         return index < last;
                     });
            EXPECT_EQ(calls, last + 1) << "stopped at " << last << " on " << threads << " threads";
        }
    }
}

TEST_F(probe_pool, reads_a_run_of_no_files) {
    std::size_t calls = 0;
    walk::probe_pool pool(4);
    pool.run(0, reader(), [&calls](std::size_t, walk::probe_result, const file_row&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0U);
}

// One pool serves every run of a scan: runs of every length, short ones on
// the caller alone, one stopped early, each handing over its own rows.
TEST_F(probe_pool, serves_many_runs_with_the_threads_of_one_scan) {
    const std::vector<std::string> expected = read_alone();
    walk::probe_pool pool(4);
    std::size_t first = 0;
    for (const std::size_t files : {std::size_t{300}, std::size_t{5}, std::size_t{256},
                                    std::size_t{128}, std::size_t{1}, std::size_t{310}}) {
        std::vector<std::string> rows;
        const auto read = reader();
        pool.run(
            files,
            [&read, first](std::size_t index, file_row& row) { return read(first + index, row); },
            [&](std::size_t, walk::probe_result result, const file_row& row) {
                rows.push_back(testing::row_text(row));
                rows.back() += result == walk::probe_result::directory ? " directory" : "";
                return true;
            });
        const std::vector<std::string> want(
            expected.begin() + static_cast<std::ptrdiff_t>(first),
            expected.begin() + static_cast<std::ptrdiff_t>(first + files));
        EXPECT_EQ(rows, want) << files << " files from " << first;
        first += files;
    }
    std::size_t calls = 0;
    pool.run(200, reader(),
             [&calls](std::size_t, walk::probe_result, const file_row&) { return ++calls < 10; });
    EXPECT_EQ(calls, 10U);
    EXPECT_EQ(pool.threads_for(1000), 4U);
}

// A scan that finds it waits for the disk takes more threads in the middle
// of a run: the run goes on with those it had, the next ones use them all,
// and every row still comes once, in order.
TEST_F(probe_pool, takes_more_threads_mid_run_for_the_runs_after) {
    const std::vector<std::string> expected = read_alone();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const auto processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    walk::probe_pool pool;
    const auto read = reader();
    for (const std::size_t widen_at : {std::size_t{0}, std::size_t{600}}) {
        std::vector<std::string> rows;
        pool.run(file_count, read,
                 [&](std::size_t index, walk::probe_result result, const file_row& row) {
                     if (index == widen_at) {
                         pool.read_on_more_threads();
                     }
                     rows.push_back(testing::row_text(row));
                     rows.back() += result == walk::probe_result::directory ? " directory" : "";
                     return true;
                 });
        EXPECT_EQ(rows, expected) << "more threads taken at row " << widen_at;
    }
    EXPECT_EQ(pool.threads_for(file_count),
              std::clamp(processors, 1U, walk::probe_pool::most_waiting_threads));
    walk::probe_pool fixed(3);
    fixed.read_on_more_threads();
    EXPECT_EQ(fixed.threads_for(file_count), 3U) << "a pool given its threads keeps them";
}

// Reads in batches as run() reads one file at a time: batches of every
// size, in order, each on one worker at a time and that worker one of the
// pool's.
TEST_F(probe_pool, reads_in_batches_what_it_reads_file_by_file) {
    const std::vector<std::string> expected = read_alone();
    for (const unsigned threads : {1U, 4U}) {
        for (const std::size_t batch :
             {std::size_t{1}, std::size_t{7}, walk::probe_pool::max_batch}) {
            walk::probe_pool pool(threads);
            std::vector<std::atomic<bool>> busy(threads);
            std::atomic<bool> worker_shared{false};
            std::atomic<bool> worker_out_of_range{false};
            std::atomic<bool> batch_misplaced{false};
            const auto read = reader();
            std::vector<std::string> rows;
            pool.run_batches(
                file_count, batch,
                [&](unsigned worker, std::size_t first, std::span<file_row> batch_rows,
                    std::span<walk::probe_result> results) {
                    if (worker >= threads) {
                        worker_out_of_range = true;
                        return;
                    }
                    worker_shared = worker_shared || busy[worker].exchange(true);
                    batch_misplaced = batch_misplaced || first % batch != 0 ||
                                      batch_rows.size() != std::min(batch, file_count - first);
                    for (std::size_t i = 0; i < batch_rows.size(); ++i) {
                        batch_rows[i] = file_row{};
                        results[i] = read(first + i, batch_rows[i]);
                    }
                    busy[worker] = false;
                },
                [&](std::size_t index, walk::probe_result result, const file_row& row) {
                    EXPECT_EQ(index, rows.size());
                    rows.push_back(testing::row_text(row));
                    rows.back() += result == walk::probe_result::directory ? " directory" : "";
                    return true;
                });
            EXPECT_EQ(rows, expected) << threads << " threads, batches of " << batch;
            EXPECT_FALSE(worker_out_of_range);
            EXPECT_FALSE(worker_shared);
            EXPECT_FALSE(batch_misplaced);
        }
    }
}

// A caller slower than its helpers (a slow pipe on standard output) holds
// them back: no batch is read into a slot whose rows are not yet handed
// over, however far ahead the helpers could read.
TEST(probe_pool_read_ahead, never_reads_over_rows_not_yet_handed_over) {
    constexpr std::size_t files = 5000;  // far more than the rows read ahead
    walk::probe_pool pool(4);
    std::size_t misplaced = 0;
    pool.run_batches(
        files, walk::probe_pool::max_batch,
        [](unsigned, std::size_t first, std::span<file_row> rows,
           std::span<walk::probe_result> results) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i].file_size = first + i;
                results[i] = walk::probe_result::row;
            }
        },
        [&misplaced](std::size_t index, walk::probe_result, const file_row& row) {
            if (index % 1000 == 0) {
                // Time for the helpers to read all they may.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (row.file_size != index) {
                ++misplaced;
            }
            return true;
        });
    EXPECT_EQ(misplaced, 0U);
}

long voluntary_context_switches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Handing rows over wakes no thread per row: a scan of many folders makes
// a few context switches per folder, not one per file, whether the caller
// keeps up with its helpers or they wait for it (as for a slow pipe).
TEST_F(probe_pool, makes_at_most_one_context_switch_per_100_files) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own thread sleeps and wakes on its own";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's own thread sleeps and wakes on its own";
#endif
#endif
    if (std::thread::hardware_concurrency() < 4) {
        GTEST_SKIP() << "needs four processors for the pool's four threads";
    }
    constexpr std::size_t runs = 20;
    const auto read = reader();
    for (const auto row_cost : {std::chrono::microseconds(0), std::chrono::microseconds(10)}) {
        walk::probe_pool pool(4);
        std::size_t taken = 0;
        const auto take = [&taken, row_cost](std::size_t, walk::probe_result, const file_row&) {
            const auto until = std::chrono::steady_clock::now() + row_cost;
            while (std::chrono::steady_clock::now() < until) {
            }
            ++taken;
            return true;
        };
        pool.run(file_count, read, take);  // starts the helpers
        const long before = voluntary_context_switches();
        for (std::size_t run = 0; run < runs; ++run) {
            pool.run(file_count, read, take);
        }
        const long switches = voluntary_context_switches() - before;
        EXPECT_EQ(taken, (runs + 1) * file_count);
        EXPECT_LE(switches, static_cast<long>(runs * file_count / 100))
            << "each row taken in " << row_cost.count() << " us";
    }
}

}  // namespace
}  // namespace qevr
