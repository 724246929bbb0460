#include "path_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_probe.hpp"
#include "ordered_probe.hpp"
#include "uring_engine.hpp"

namespace qevr::scan {
namespace {

enum class entry_kind { regular, directory, skipped };

// One entry of a listing: its name lives in the listing's pool.
struct listed_entry {
    std::size_t offset = 0;
    std::size_t size = 0;
    entry_kind kind = entry_kind::skipped;
};

struct listing {
    std::string names;  // each name followed by a zero byte, for openat
    std::vector<listed_entry> entries;

    [[nodiscard]] std::string_view name(const listed_entry& entry) const {
        return {names.data() + entry.offset, entry.size};
    }
    [[nodiscard]] const char* c_name(const listed_entry& entry) const {
        return names.data() + entry.offset;
    }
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
listing sorted_listing(DIR* dir) {
    listing list;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (is_dot_or_dot_dot(name)) {
            continue;
        }
        const entry_kind kind = kind_of(dir_fd, *entry);
        if (kind != entry_kind::skipped) {
            list.entries.push_back({list.names.size(), name.size(), kind});
            list.names.append(name.data(), name.size() + 1);
        }
    }
    // string_view compares its chars as unsigned char: byte-wise order.
    std::sort(list.entries.begin(), list.entries.end(),
              [&list](const listed_entry& a, const listed_entry& b) {
                  return list.name(a) < list.name(b);
              });
    return list;
}

void enter_directory(scan_state& state, int fd, std::string& path);

// The regular files `list.entries[first, last)`, read on the state's
// threads; `path` ends with the one '/' that joins it to their names.
void scan_files(scan_state& state, const listing& list, std::size_t first, std::size_t last,
                int dir_fd, std::string& path) {
    const std::size_t base = path.size();
    read_walked_files(
        state.pool, state.uring, dir_fd, last - first,
        [&list, first](std::size_t index) { return list.c_name(list.entries[first + index]); },
        [&](std::size_t index, const file_row& row) {
            path.resize(base);
            path += list.name(list.entries[first + index]);
            emit(state, path, row);
            return !state.out.failed;
        });
    path.resize(base);
}

// `path` ends with the one '/' that joins it to the names below.
void walk(scan_state& state, DIR* dir, std::string& path) {
    const listing list = sorted_listing(dir);
    const int dir_fd = ::dirfd(dir);
    const std::size_t base = path.size();
    const std::size_t count = list.entries.size();
    for (std::size_t i = 0; i < count && !state.out.failed;) {
        if (list.entries[i].kind == entry_kind::regular) {
            std::size_t end = i + 1;
            while (end < count && list.entries[end].kind == entry_kind::regular) {
                ++end;
            }
            scan_files(state, list, i, end, dir_fd, path);
            i = end;
            continue;
        }
        path += list.name(list.entries[i]);
        enter_directory(state, ::openat(dir_fd, list.c_name(list.entries[i]),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY),
                        path);
        path.resize(base);
        ++i;
    }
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

// A path from the command line or a list is opened as given.
int open_given(const char* path) {
    return ::open(path, O_RDONLY | O_NOCTTY);
}

}  // namespace

void scan_path(scan_state& state, const char* path) {
    file_row row;
    const int fd = open_given(path);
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

void scan_paths(scan_state& state, std::span<char* const> paths) {
    while (!paths.empty() && !state.out.failed) {
        if (state.pool.threads_for(paths.size()) == 1) {
            for (const char* path : paths) {
                if (state.out.failed) {
                    return;
                }
                scan_path(state, path);
            }
            return;
        }
        // A directory ends the run: its walk needs the threads, and its rows
        // come in its place. The paths after it are read in a run of their
        // own, those read ahead of it again.
        std::size_t directory = paths.size();
        state.pool.run(
            paths.size(),
            [paths](std::size_t index, file_row& row) {
                const int fd = open_given(paths[index]);
                if (fd < 0) {
                    return probe_result::row;
                }
                const probe_result result = probe_file(fd, row);
                ::close(fd);
                return result;
            },
            [&](std::size_t index, probe_result result, const file_row& row) {
                if (result == probe_result::directory) {
                    directory = index;
                    return false;
                }
                emit(state, paths[index], row);
                return !state.out.failed;
            });
        if (directory == paths.size()) {
            return;
        }
        scan_path(state, paths[directory]);
        paths = paths.subspan(directory + 1);
    }
}

}  // namespace qevr::scan
