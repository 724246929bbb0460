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
#include <sys/stat.h>
#include <unistd.h>

#include "support/descriptors.hpp"
#include "support/header_files.hpp"
#include "support/row_text.hpp"
#include "support/temp_dir.hpp"
#include "walk/file_probe.hpp"
#include "walk/probe_pool.hpp"

namespace qevr {
namespace {

using testing::adpcm_file;
using testing::qevrpcm_file;
using testing::temp_dir;
using testing::to_bytes;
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
    // Names of every kind a batch may meet: files of each verdict, and what
    // replaced a listed file since (a FIFO with a writer, a directory, a
    // link, nothing), so that only the regular files are read.
    temp_dir dir;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 700; ++i) {
        const std::string name = std::to_string(10000 + i);
        names.push_back(name);
        const auto n = static_cast<std::uint32_t>(i);
        switch (i % 9) {
        case 0:
            dir.write(name, qevrpcm_file({.frequency = n, .comment = name}));
            break;
        case 1:
            dir.write(name, qevrpcm_file({.channels = 3, .comment = std::string(255, 'c')}));
            break;
        case 2:
            dir.write(name, adpcm_file('2', 8000 + n, i * 7));
            break;
        case 3:
            dir.write(name, to_bytes(("RIFF" + name).substr(0, i % 12)));
            break;
        case 4:
            ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0);
            break;
        case 5:
            ASSERT_EQ(::mkdir((dir.path() / name).c_str(), 0700), 0);
            break;
        case 6:
            ASSERT_EQ(::symlink("10000", (dir.path() / name).c_str()), 0);
            break;
        case 7:
            break;  // missing
        default:
            dir.write(name, {});
            break;
        }
    }
    // A writer holds every FIFO open with bytes waiting: a read would take them.
    std::vector<int> writers;
    for (std::size_t i = 4; i < names.size(); i += 9) {
        const int writer = ::open((dir.path() / names[i]).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "QEVRPCM4", 8), 8);
        writers.push_back(writer);
    }
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        file_row row;
        const walk::probe_result result = walk::probe_walked_file(dir_fd, name.c_str(), row);
        expected.push_back(describe(result, row));
    }
    const std::ptrdiff_t held_before = testing::open_descriptors();
    for (const unsigned threads : {1U, 4U}) {
        walk::probe_pool pool(threads);
        // Runs of every length: one file, part of a batch, many batches.
        for (const std::size_t files : {std::size_t{1}, std::size_t{63}, names.size()}) {
            std::vector<std::string> rows;
            engine.read_files(
                pool, files,
                [&names, dir_fd](std::size_t index) {
                    return walk::walked_name{dir_fd, names[index].c_str()};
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
            for (const int writer : writers) {
                char waiting[8];
                ASSERT_EQ(::read(writer, waiting, sizeof waiting), 8)
                    << "a FIFO's bytes were taken";
                ASSERT_EQ(::write(writer, waiting, sizeof waiting), 8);
            }
        }
    }
    // Every file a batch opened is closed by the next batch's submission
    // at the latest, and the last batch's with the ring: the one ring per
    // thread is all that stays open.
    EXPECT_LE(testing::open_descriptors(), held_before + 4);
    for (const int writer : writers) {
        ::close(writer);
    }
    ::close(dir_fd);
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
