#include "listing.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "call_retry.hpp"
#include "directory_records.hpp"

namespace qevr::walk {
namespace {

entry_kind listed_kind(file_kind kind) {
    switch (kind) {
    case file_kind::regular:
        return entry_kind::regular;
    case file_kind::directory:
        return entry_kind::directory;
    default:
        return entry_kind::skipped;
    }
}

// The listing's own type where the file system gives one, so that a walk
// costs no stat per file; a look that does not follow links otherwise,
// whose errno is left for an unknown kind.
entry_kind kind_in_listing(int dir_fd, const char* name, unsigned char type) {
    switch (type) {
    case DT_REG:
        return entry_kind::regular;
    case DT_DIR:
        return entry_kind::directory;
    case DT_UNKNOWN:
        break;
    default:
        return entry_kind::skipped;
    }
    struct stat status {};
    if (::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? entry_kind::skipped : entry_kind::unknown;
    }
    return listed_kind(kind_of(status.st_mode));
}

}  // namespace

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return file_kind::regular;
    }
    return S_ISDIR(mode) ? file_kind::directory : file_kind::other;
}

int take_records(int dir_fd, const char* records, std::size_t size, const name_filter& filter,
                 listing& list) {
    int error = 0;
    const bool sound = for_each_record(records, size, [&](const directory_record& record) {
        const std::string_view name = record.name;
        if (is_dot_or_dot_dot(name)) {
            return;
        }
        const entry_kind kind = kind_in_listing(dir_fd, name.data(), record.type);
        if (kind == entry_kind::unknown) {
            error = error != 0 ? error : errno;
        } else if (kind == entry_kind::regular && !filter.wanted(name)) {
            return;
        } else if (kind != entry_kind::skipped) {
            list.entries.push_back(
                {list.names.size(), static_cast<std::uint16_t>(name.size()), kind});
            list.names.append(name.data(), name.size());
            list.names.push_back('\0');
        }
    });
    return sound ? error : EIO;
}

int read_listing(int dir_fd, listing_buffer& buffer, const name_filter& filter, listing& list) {
    int error = 0;
    char* const records = reinterpret_cast<char*>(buffer.data());
    const std::size_t capacity = buffer.size() * sizeof buffer[0];
    call_retry interrupted;
    for (;;) {
        const ssize_t count = ::getdents64(dir_fd, records, capacity);
        if (count == 0) {
            break;
        }
        if (count < 0 && errno == EINTR && interrupted.again()) {
            continue;
        }
        if (count < 0) {
            // A directory removed while it is read has no entries left.
            error = error != 0 || errno == ENOENT ? error : errno;
            break;
        }
        const int taken =
            take_records(dir_fd, records, static_cast<std::size_t>(count), filter, list);
        error = error != 0 ? error : taken;
    }
    // string_view compares its chars as unsigned char: byte-wise order.
    std::sort(list.entries.begin(), list.entries.end(),
              [&list](const listed_entry& a, const listed_entry& b) {
                  return list.name(a) < list.name(b);
              });
    return error;
}

folder_listing list_folder(const char* path) {
    folder_listing listed;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        listed.error = errno;
        return listed;
    }
    listing list;
    listing_buffer buffer = make_listing_buffer();
    listed.error = read_listing(fd, buffer, name_filter{}, list);
    ::close(fd);
    listed.entries.reserve(list.entries.size());
    for (const listed_entry& entry : list.entries) {
        listed.entries.push_back(
            {std::string(list.name(entry)), entry.kind == entry_kind::directory});
    }
    return listed;
}

}  // namespace qevr::walk
