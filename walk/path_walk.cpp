#include "path_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_probe.hpp"
#include "ordered_probe.hpp"
#include "uring_engine.hpp"

namespace qevr::walk {
namespace {

// Descriptors a scan holds besides its directories, of those free when it
// starts: a list of paths, a file on each of four threads, and one
// directory opened before another is let go.
constexpr std::size_t other_descriptors = 6;
// Deeper than this, a walk lets the descriptors of the directories nearest
// the top go, and takes each back on its way up for two system calls.
// Trees are rarely this deep.
constexpr std::size_t most_directories_held = 64;
// The root and the directory being read.
constexpr std::size_t fewest_directories_held = 2;

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

enum class entry_kind : std::uint8_t {
    regular,
    directory,
    skipped,  // a link, FIFO, socket or device, or a name gone since the listing
    unknown,  // its type could not be learnt: fstatat's errno is kept
};

// One entry of a listing: its name lives in the listing's pool. 16 bytes,
// as a walk holds every entry of each directory on its path: a name fits
// in the 16 bits of its directory record's length.
struct listed_entry {
    std::size_t offset = 0;
    std::uint16_t size = 0;
    entry_kind kind = entry_kind::skipped;
};
static_assert(sizeof(listed_entry) <= 16);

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

void emit(walk_state& state, std::string_view path, const file_row& row) {
    if (!state.sink(path, row)) {
        state.stopped = true;
    }
}

file_row row_of(row_status status, int error) {
    file_row row;
    row.status = status;
    row.error = error;
    return row;
}

// Such a failure may come of the descriptors the scan's other threads held
// at the moment, so it is not the file's verdict until it is tried alone.
bool out_of_descriptors(const file_row& row) {
    return row.status == row_status::open_failed && (row.error == EMFILE || row.error == ENFILE);
}

entry_kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return entry_kind::regular;
    }
    return S_ISDIR(mode) ? entry_kind::directory : entry_kind::skipped;
}

// The listing's own type where the file system gives one, so that a walk
// costs no stat per file; a look that does not follow links otherwise,
// whose errno is left for an unknown kind.
entry_kind kind_of(int dir_fd, const char* name, unsigned char type) {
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
    return kind_of_mode(status.st_mode);
}

// What a directory's open with O_DIRECTORY | O_NOFOLLOW says of a name
// that is no directory now: ELOOP for some links, ENOTDIR for a link to a
// directory and for anything else. A walk skips it, as it would have had
// the listing been read a moment later.
bool replaced_since_listing(int error) {
    return error == ELOOP || error == ENOTDIR;
}

bool is_dot_or_dot_dot(std::string_view name) {
    return name == "." || name == "..";
}

// The directory records getdents64 fills a buffer with, in struct dirent64's
// layout; read by offset, since the buffer holds bytes, not structs.
constexpr std::size_t record_length_at = offsetof(struct dirent64, d_reclen);
constexpr std::size_t type_at = offsetof(struct dirent64, d_type);
constexpr std::size_t name_at = offsetof(struct dirent64, d_name);

// Adds the entries of one buffer of records to `list`. Returns 0, or the
// errno of the first type that could not be learnt, or EIO for records
// that make no sense, which the kernel never gives.
int take_records(int dir_fd, const char* records, std::size_t size, const name_filter& filter,
                 listing& list) {
    int error = 0;
    for (std::size_t at = 0; at < size;) {
        unsigned short record_length = 0;
        std::memcpy(&record_length, records + at + record_length_at, sizeof record_length);
        if (record_length <= name_at || record_length > size - at) {
            return EIO;
        }
        const char* const name = records + at + name_at;
        const std::string_view name_view(name, ::strnlen(name, record_length - name_at));
        at += record_length;
        if (is_dot_or_dot_dot(name_view)) {
            continue;
        }
        const auto type = static_cast<unsigned char>(records[at - record_length + type_at]);
        const entry_kind kind = kind_of(dir_fd, name, type);
        if (kind == entry_kind::unknown) {
            error = error != 0 ? error : errno;
        } else if (kind == entry_kind::regular && !filter.wanted(name_view)) {
            continue;
        } else if (kind != entry_kind::skipped) {
            list.entries.push_back(
                {list.names.size(), static_cast<std::uint16_t>(name_view.size()), kind});
            list.names.append(name_view.data(), name_view.size());
            list.names.push_back('\0');
        }
    }
    return error;
}

// The whole listing of one directory, so that it can be sorted; only the
// directories on the way down hold theirs at the same time. Returns 0, or
// when it lacks entries the errno of the first failure: a read of the
// directory, or a type that was not learnt.
int read_listing(int dir_fd, std::vector<std::uint64_t>& buffer, const name_filter& filter,
                 listing& list) {
    int error = 0;
    char* const records = reinterpret_cast<char*>(buffer.data());
    const std::size_t capacity = buffer.size() * sizeof buffer[0];
    for (;;) {
        const ssize_t count = ::getdents64(dir_fd, records, capacity);
        if (count == 0) {
            break;
        }
        if (count < 0 && errno == EINTR) {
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

struct walked_directory {
    listing list;
    std::size_t next = 0;  // the first entry not yet taken
    int fd = -1;           // -1 while let go
    // Taken when it is let go, to know it again.
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t path_size = 0;  // of its path and the '/' after it
    int listing_error = 0;      // why its listing lacks entries; 0 when it does not
};

bool is_directory(int fd, const walked_directory& directory) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == directory.device &&
           status.st_ino == directory.inode;
}

// One walk, down from a directory given. Its stack holds the directories
// it is in: the root and the deepest keep their descriptors, while those
// between let theirs go, the one nearest the root first, once more than
// state.directories_held are open, and take them back on the way up.
// Taking a directory back follows no name that a rename or a link could
// redirect unnoticed: ".." from the directory below, or failing that the
// names from the root down, each checked by its device and inode.
class tree_walk {
public:
    tree_walk(walk_state& state, const char* given) : state_(state), given_(given), path_(given) {
        while (!path_.empty() && path_.back() == '/') {
            path_.pop_back();
        }
    }
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;
    ~tree_walk() {
        for (const walked_directory& directory : stack_) {
            if (directory.fd >= 0) {
                ::close(directory.fd);
            }
        }
    }

    // Walks the directory open as `fd`, and closes it.
    void run(int fd) {
        enter(fd);
        while (!stack_.empty() && !state_.stopped) {
            walked_directory& top = stack_.back();
            if (top.fd < 0) {
                find_again();
            } else if (top.next == top.list.entries.size()) {
                leave();
            } else if (top.list.entries[top.next].kind == entry_kind::regular) {
                std::size_t end = top.next + 1;
                while (end < top.list.entries.size() &&
                       top.list.entries[end].kind == entry_kind::regular) {
                    ++end;
                }
                scan_files(top.next, end);
                top.next = end;
            } else {
                const listed_entry& entry = top.list.entries[top.next++];
                path_.resize(top.path_size);
                path_ += top.list.name(entry);
                const int child = open_directory(top.fd, top.list.c_name(entry));
                if (child >= 0) {
                    enter(child);
                } else if (!replaced_since_listing(errno)) {
                    emit(state_, path_, row_of(row_status::open_failed, errno));
                }
            }
        }
    }

private:
    void enter(int fd) {
        walked_directory directory;
        directory.fd = fd;
        path_ += '/';
        directory.path_size = path_.size();
        directory.listing_error = read_listing(fd, buffer_, state_.filter, directory.list);
        stack_.push_back(std::move(directory));
        ++held_;
        if (held_ > state_.directories_held) {
            let_go_of_one();
        }
    }

    // The directory at the top is done: its row if its listing lacked
    // entries, and its parent taken back if that was let go.
    void leave() {
        const std::size_t top = stack_.size() - 1;
        walked_directory& directory = stack_[top];
        if (top >= 2 && stack_[top - 1].fd < 0) {
            const int parent = ::openat(directory.fd, "..", directory_flags);
            if (parent >= 0 && is_directory(parent, stack_[top - 1])) {
                hold(top - 1, parent);
            } else if (parent >= 0) {
                ::close(parent);
            }
        }
        ::close(directory.fd);
        --held_;
        if (directory.listing_error != 0) {
            emit(state_, own_path(top), row_of(row_status::list_failed, directory.listing_error));
        }
        stack_.pop_back();
        lowest_held_ = std::min(lowest_held_, stack_.size());
    }

    // The directory at the top has no descriptor: ".." led elsewhere. Its
    // names from the root down lead back to it unless something on the way
    // was moved too; the directories that cannot be reached again get an
    // open_failed row each, deepest first, as they would have finished. Its
    // error is the failed open's, or ESTALE where the name now leads to
    // another directory: the one walked is no longer where it was.
    void find_again() {
        const std::size_t top = stack_.size() - 1;
        int fd = stack_[0].fd;
        std::size_t reached = 0;
        int error = 0;
        for (; reached < top; ++reached) {
            const walked_directory& above = stack_[reached];
            const int below = ::openat(fd, above.list.c_name(above.list.entries[above.next - 1]),
                                       directory_flags);
            error = below < 0 ? errno : ESTALE;
            const bool found = below >= 0 && is_directory(below, stack_[reached + 1]);
            if (below >= 0 && !found) {
                ::close(below);
            }
            if (!found) {
                break;
            }
            if (reached > 0) {
                ::close(fd);
            }
            fd = below;
        }
        if (reached > 0) {
            hold(reached, fd);
        }
        while (stack_.size() - 1 > reached) {
            emit(state_, own_path(stack_.size() - 1), row_of(row_status::open_failed, error));
            stack_.pop_back();
        }
        lowest_held_ = std::min(lowest_held_, stack_.size());
    }

    // The directory at `index`, just below those let go, holds `fd` again.
    void hold(std::size_t index, int fd) {
        stack_[index].fd = fd;
        ++held_;
        lowest_held_ = index;
    }

    // Lets go of the descriptor of the directory nearest the top, but for
    // the root, that is neither the one being read; false when there is none.
    bool let_go_of_one() {
        if (lowest_held_ + 1 >= stack_.size()) {
            return false;
        }
        walked_directory& directory = stack_[lowest_held_];
        struct stat status {};
        if (::fstat(directory.fd, &status) != 0) {
            return false;
        }
        directory.device = status.st_dev;
        directory.inode = status.st_ino;
        ::close(directory.fd);
        directory.fd = -1;
        --held_;
        ++lowest_held_;
        return true;
    }

    int open_directory(int dir_fd, const char* name) {
        for (;;) {
            const int fd = ::openat(dir_fd, name, directory_flags);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !let_go_of_one()) {
                return fd;
            }
        }
    }

    // The regular files `entries[first, last)` of the directory at the top,
    // read on the state's threads.
    void scan_files(std::size_t first, std::size_t last) {
        const walked_directory& directory = stack_.back();
        const listing& list = directory.list;
        const int dir_fd = directory.fd;
        const std::size_t base = directory.path_size;
        const auto put = [&](std::size_t entry, probe_result result, const file_row& row) {
            if (result == probe_result::row) {
                path_.resize(base);
                path_ += list.name(list.entries[entry]);
                emit(state_, path_, row);
            }
        };
        for (std::size_t from = first; from < last && !state_.stopped;) {
            std::size_t again = last;
            read_walked_files(
                state_.pool, state_.uring, dir_fd, last - from,
                [&list, from](std::size_t index) {
                    return list.c_name(list.entries[from + index]);
                },
                [&](std::size_t index, probe_result result, const file_row& row) {
                    if (out_of_descriptors(row)) {
                        again = from + index;
                        return false;
                    }
                    put(from + index, result, row);
                    return !state_.stopped;
                });
            if (again == last) {
                break;
            }
            // The run has ended, and its threads hold no descriptor; should
            // the scan still hold too many, fewer directories.
            file_row row;
            probe_result result = probe_result::row;
            do {
                row = file_row{};
                result = probe_walked_file(dir_fd, list.c_name(list.entries[again]), row);
            } while (out_of_descriptors(row) && let_go_of_one());
            put(again, result, row);
            from = again + 1;
        }
    }

    // The path as given for the root, as the walk built it below.
    [[nodiscard]] std::string_view own_path(std::size_t index) const {
        if (index == 0) {
            return given_;
        }
        return {path_.data(), stack_[index].path_size - 1};
    }

    walk_state& state_;
    const char* given_;
    std::string path_;  // the path of the entry at hand
    std::vector<walked_directory> stack_;
    // Held: the root, and the directories from this index to the top.
    std::size_t lowest_held_ = 1;
    std::size_t held_ = 0;
    // getdents64 fills it with records aligned to 8 bytes: 32 KiB, as the C
    // library's readdir reads.
    std::vector<std::uint64_t> buffer_ = std::vector<std::uint64_t>(4096);
};

// A path from the command line or a list is opened as given, but without
// waiting for a FIFO's writer: one with none reads as empty.
int open_given(const char* path) {
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

std::size_t free_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    std::size_t open_below = 0;
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr && (errno == EMFILE || errno == ENFILE)) {
        return 0;
    }
    if (listing == nullptr) {
        // No /proc: standard input, output and error, as a process starts.
        open_below = 3;
    } else {
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && static_cast<long>(fd) != own &&
                fd < limit.rlim_cur) {
                ++open_below;
            }
        }
        ::closedir(listing);
    }
    return limit.rlim_cur > open_below ? static_cast<std::size_t>(limit.rlim_cur - open_below) : 0;
}

void budget_descriptors(walk_state& state, std::size_t free) {
    // io_uring's batches need their own descriptors; below that many, and
    // a walk as deep as most are, the files are read on threads.
    if (free < other_descriptors + uring_engine::descriptors_held + most_directories_held) {
        state.uring.refuse();
    }
    const std::size_t spare = free > other_descriptors ? free - other_descriptors : 0;
    state.directories_held = std::clamp(spare, fewest_directories_held, most_directories_held);
}

void walk_path(walk_state& state, const char* path) {
    file_row row;
    const int fd = open_given(path);
    if (fd < 0) {
        row.error = errno;
        emit(state, path, row);
        return;
    }
    if (probe_file(fd, row, state.list, state.waits) == probe_result::row) {
        ::close(fd);
        emit(state, path, row);
        return;
    }
    tree_walk(state, path).run(fd);
}

void walk_paths(walk_state& state, std::span<char* const> paths) {
    std::size_t first = 0;  // the index of paths[0] among those given
    while (!paths.empty() && !state.stopped) {
        if (state.pool.threads_for(paths.size()) == 1) {
            for (std::size_t i = 0; i < paths.size() && !state.stopped; ++i) {
                state.given = first + i;
                walk_path(state, paths[i]);
            }
            return;
        }
        // A directory ends the run: its walk needs the threads, and its rows
        // come in its place. So does a file that found no descriptor free,
        // to be tried again alone. The paths after it are read in a run of
        // their own, those read ahead of it again.
        std::size_t stop = paths.size();
        state.pool.run(
            paths.size(),
            [paths, &state](std::size_t index, file_row& row) {
                const int fd = open_given(paths[index]);
                if (fd < 0) {
                    row = file_row{};
                    row.error = errno;
                    return probe_result::row;
                }
                const probe_result result = probe_file(fd, row, state.list, state.waits);
                ::close(fd);
                return result;
            },
            [&](std::size_t index, probe_result result, const file_row& row) {
                if (result == probe_result::directory || out_of_descriptors(row)) {
                    stop = index;
                    return false;
                }
                state.given = first + index;
                emit(state, paths[index], row);
                return !state.stopped;
            });
        if (stop == paths.size()) {
            return;
        }
        state.given = first + stop;
        walk_path(state, paths[stop]);
        paths = paths.subspan(stop + 1);
        first += stop + 1;
    }
}

}  // namespace qevr::walk
