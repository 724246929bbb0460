// Read through io_uring, a run of names gives the rows inspect_at gives,
// in order, whatever stands under each name: a file replaced since the
// listing by anything but a regular file is skipped.

#include "walk/uring_engine.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/descriptors.hpp"
#include "support/every_kind_folder.hpp"
#include "support/row_text.hpp"
#include "walk/file_probe.hpp"
#include "walk/probe_pool.hpp"

namespace qevr {
namespace {

using walk::file_row;

// A skipped file's row is never looked at.
std::string describe(walk::probe_result result, const file_row& row) {
    return result == walk::probe_result::skipped ? "skipped" : testing::row_text(row);
}

TEST(scan_uring_engine, gives_the_rows_inspect_at_gives_in_order) {
    walk::uring_engine engine(walk::io_engine::uring);
    if (!engine.usable()) {
        GTEST_SKIP() << "the kernel refuses io_uring here, or the build has no liburing";
    }
    // Names of every kind a batch may meet, so that only the regular files
    // are read; each FIFO has a writer with bytes waiting.
    testing::every_kind_folder folder(700);
    folder.fill_fifos();
    const int dir_fd = folder.fd();
    ASSERT_GE(dir_fd, 0);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        file_row row;
        const walk::probe_result result = walk::probe_walked_file(dir_fd, folder.name(i), row);
        expected.push_back(describe(result, row));
    }
    const std::ptrdiff_t held_before = testing::open_descriptors();
    for (const unsigned threads : {1U, 4U}) {
        walk::probe_pool pool(threads);
        // Runs of every length: one file, part of a batch, many batches.
        for (const std::size_t files : {std::size_t{1}, std::size_t{63}, folder.size()}) {
            std::vector<std::string> rows;
            engine.read_files(
                pool, files,
                [&folder, dir_fd](std::size_t index) {
                    return walk::walked_name{dir_fd, folder.name(index)};
                },
                [&rows](std::size_t index, walk::probe_result result, const file_row& row) {
                    EXPECT_EQ(index, rows.size());
                    rows.push_back(describe(result, row));
                    return true;
                },
                {});
            EXPECT_EQ(rows,
                      std::vector<std::string>(
                          expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(files)))
                << files << " files on " << threads << " threads";
            // A FIFO read once would hang the next run, emptied.
            ASSERT_TRUE(folder.fifos_untouched()) << "a FIFO's bytes were taken";
        }
    }
    // Every file a batch opened is closed by the next batch's submission
    // at the latest, and the last batch's with the ring: the one ring per
    // thread is all that stays open.
    EXPECT_LE(testing::open_descriptors(), held_before + 4);
}

// A read that fails through io_uring is read_failed with its errno, as
// it is on threads: /proc/self/mem is a regular file whose read at offset
// 0 fails with EIO, nothing being mapped there.
TEST(scan_uring_engine, gives_a_read_that_fails_a_read_failed_row) {
    walk::uring_engine engine(walk::io_engine::uring);
    if (!engine.usable()) {
        GTEST_SKIP() << "the kernel refuses io_uring here, or the build has no liburing";
    }
    const int dir_fd = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    file_row on_threads;
    ASSERT_EQ(walk::probe_walked_file(dir_fd, "mem", on_threads), walk::probe_result::row);
    if (on_threads.status != walk::row_status::read_failed) {
        ::close(dir_fd);
        GTEST_SKIP() << "/proc/self/mem reads here";
    }
    walk::probe_pool pool(1);
    std::vector<file_row> rows;
    engine.read_files(
        pool, 1,
        [dir_fd](std::size_t) {
            return walk::walked_name{dir_fd, "mem"};
        },
        [&rows](std::size_t, walk::probe_result result, const file_row& row) {
            EXPECT_EQ(result, walk::probe_result::row);
            rows.push_back(row);
            return true;
        },
        {});
    ::close(dir_fd);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].status, walk::row_status::read_failed);
    EXPECT_EQ(rows[0].error, on_threads.error);
    EXPECT_EQ(rows[0].error, EIO);
}

}  // namespace
}  // namespace qevr
