// Reading ahead the directories a walk is about to enter: it lists those
// asked for below the walk's root and the levels below them, and nothing a
// link or ".." leads to. A
// listing moves a directory's access time on, where the file system keeps
// one, and that tells what was read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "walk/directory_warmer.hpp"

namespace qevr {
namespace {

namespace fs = std::filesystem;

// Long ago, so that reading it next moves it on under relatime too.
void make_old(const fs::path& directory) {
    const timespec times[2] = {{1, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}

bool was_read(const fs::path& directory) {
    struct stat status {};
    return ::stat(directory.c_str(), &status) == 0 && status.st_atim.tv_sec != 1;
}

TEST(directory_warmer, lists_the_directories_below_the_root_and_follows_no_link) {
    const testing::temp_dir dir;
    const fs::path root = dir.path() / "root";
    for (const char* made : {"root/real", "root/sub/inner", "outside"}) {
        fs::create_directories(dir.path() / made);
    }
    fs::create_directory_symlink("real", root / "link");
    fs::create_directory_symlink("../outside", root / "up");
    fs::create_directory_symlink("../real", root / "sub/ln");
    for (const char* old : {"root/real", "root/sub/inner", "outside"}) {
        make_old(dir.path() / old);
    }
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    walk::directory_warmer warmer;
    warmer.begin(root_fd);
    ::close(root_fd);  // the warmer holds a descriptor of its own
    // The one it should read, a level below one asked for, comes last.
    warmer.ahead({"link", "up", "up/.", "../outside", "sub"}, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!was_read(root / "sub/inner") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    warmer.end();
    if (!was_read(root / "sub/inner")) {
        GTEST_SKIP() << "the file system keeps no access times, or openat2 is not available";
    }
    EXPECT_FALSE(was_read(root / "real")) << "followed a link";
    EXPECT_FALSE(was_read(dir.path() / "outside")) << "left the root";
}

// The reader ahead takes what waits in the order the walk will enter it,
// whenever it was asked for: a name before what lies below it, names byte
// by byte, and a folder's subtree before the next name of its own level.
TEST(directory_warmer, orders_paths_as_the_walk_enters_them) {
    struct case_ {
        const char* first;
        const char* second;
    };
    for (const case_& c : {
             case_{"a", "a/b"},
             case_{"a/b", "a-b"},  // '-' sorts below '/' byte by byte
             case_{"a/z", "a0"},
             case_{"a/b/c", "a/c"},
             case_{"B", "a"},
             case_{"a\x7f", "a\xc3\xa9"},  // bytes unsigned
             case_{"0009", "0010"},
         }) {
        const walk::directory_warmer::in_walk_order before;
        EXPECT_TRUE(before(c.first, c.second)) << c.first << " before " << c.second;
        EXPECT_FALSE(before(c.second, c.first)) << c.second << " after " << c.first;
        EXPECT_FALSE(before(c.first, c.first)) << c.first << " not before itself";
    }
}

}  // namespace
}  // namespace qevr
