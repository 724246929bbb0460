#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace qevr::testing {

// An ext2 file system of its own, loop-mounted, of `size` as truncate(1)
// takes it. By default its listings carry no entry types, so that the walk
// looks at each entry itself, and without hashed directories it lists
// entries in the order they were made. Needs root; mounted() says whether
// it could be made.
enum class entry_types { absent, listed };

class ext2_mount {
public:
    explicit ext2_mount(const std::filesystem::path& at, entry_types types = entry_types::absent,
                        const std::string& size = "8M")
        : image_(at / "ext2.img"), mount_point_(at / "mnt") {
        std::filesystem::create_directories(mount_point_);
        const std::string features =
            types == entry_types::absent ? "^filetype,^dir_index" : "^dir_index";
        const std::string make = "PATH=$PATH:/usr/sbin:/sbin; truncate -s " + size + " '" +
                                 image_.string() + "' && mkfs.ext2 -q -F -O " + features + " '" +
                                 image_.string() + "' && " + mount_command();
        mounted_ = ::geteuid() == 0 && std::system((make + " >/dev/null 2>&1").c_str()) == 0;
    }
    ext2_mount(const ext2_mount&) = delete;
    ext2_mount& operator=(const ext2_mount&) = delete;
    ~ext2_mount() {
        if (mounted_) {
            static_cast<void>(std::system(("umount '" + mount_point_.string() + "'").c_str()));
        }
    }

    // Mounted anew, so that nothing of it is in the kernel's caches, and
    // nothing of any other file system leaves them.
    [[nodiscard]] bool remount() {
        mounted_ = std::system(("umount '" + mount_point_.string() + "' && " + mount_command() +
                                " >/dev/null 2>&1")
                                   .c_str()) == 0;
        return mounted_;
    }

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::filesystem::path& path() const { return mount_point_; }

private:
    [[nodiscard]] std::string mount_command() const {
        return "mount -o loop '" + image_.string() + "' '" + mount_point_.string() + "'";
    }

    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    bool mounted_ = false;
};

}  // namespace qevr::testing
