#include "path_scan.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_probe.hpp"

namespace qevr::scan {
namespace {

enum class entry_kind { regular, directory, skipped };

struct listed_entry {
    std::string name;
    entry_kind kind = entry_kind::skipped;
};

void emit(scan_state& state, std::string_view path, const file_row& row) {
    write_row(state.out, state.form, path, row);
    if (row.status != row_status::ok) {
        state.all_ok = false;
    }
}

// The listing's own type where the file system gives one, so that a walk
// costs no stat per file; a look that does not follow links otherwise.
entry_kind kind_of(int dir_fd, const dirent& entry) {
    switch (entry.d_type) {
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
    if (::fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return entry_kind::skipped;  // gone since the listing was read
    }
    if (S_ISREG(status.st_mode)) {
        return entry_kind::regular;
    }
    return S_ISDIR(status.st_mode) ? entry_kind::directory : entry_kind::skipped;
}

bool is_dot_or_dot_dot(std::string_view name) {
    return name == "." || name == "..";
}

// The whole listing of one directory, so that it can be sorted; only the
// directories on the way down hold theirs at the same time.
std::vector<listed_entry> sorted_listing(DIR* dir) {
    std::vector<listed_entry> entries;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (is_dot_or_dot_dot(entry->d_name)) {
            continue;
        }
        const entry_kind kind = kind_of(dir_fd, *entry);
        if (kind != entry_kind::skipped) {
            entries.push_back({entry->d_name, kind});
        }
    }
    // std::string compares its chars as unsigned char: byte-wise order.
    std::sort(entries.begin(), entries.end(),
              [](const listed_entry& a, const listed_entry& b) { return a.name < b.name; });
    return entries;
}

void enter_directory(scan_state& state, int fd, std::string& path);

// O_NOFOLLOW keeps the walk off a link that replaced the file since the
// listing; O_NONBLOCK keeps it from waiting on a FIFO that did.
void scan_walked_file(scan_state& state, int dir_fd, const std::string& name,
                      const std::string& path) {
    file_row row;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        if (probe_file(fd, row) == probe_result::directory) {
            row.status = row_status::not_recognised;
        }
        ::close(fd);
    }
    emit(state, path, row);
}

// `path` ends with the one '/' that joins it to the names below.
void walk(scan_state& state, DIR* dir, std::string& path) {
    const std::vector<listed_entry> entries = sorted_listing(dir);
    const int dir_fd = ::dirfd(dir);
    const std::size_t base = path.size();
    for (const listed_entry& entry : entries) {
        if (state.out.failed) {
            break;
        }
        path.resize(base);
        path += entry.name;
        if (entry.kind == entry_kind::regular) {
            scan_walked_file(state, dir_fd, entry.name, path);
        } else {
            enter_directory(state, ::openat(dir_fd, entry.name.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY),
                            path);
        }
    }
    path.resize(base);
}

// Walks the directory open as `fd` (or gives its open_failed row when
// `fd` is -1 or cannot be read as a directory) and closes it.
void enter_directory(scan_state& state, int fd, std::string& path) {
    DIR* const dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        emit(state, path, file_row{});
        return;
    }
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += '/';
    walk(state, dir, path);
    ::closedir(dir);
}

}  // namespace

void scan_path(scan_state& state, const char* path) {
    file_row row;
    const int fd = ::open(path, O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        emit(state, path, row);
        return;
    }
    if (probe_file(fd, row) == probe_result::row) {
        ::close(fd);
        emit(state, path, row);
        return;
    }
    std::string walked(path);
    enter_directory(state, fd, walked);
}

}  // namespace qevr::scan
