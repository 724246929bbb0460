#include "path_walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "call_retry.hpp"
#include "directory_records.hpp"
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
// The levels below a folder's subdirectories read ahead too: a walk lists
// its folders one after another, but the disk answers many reads at once.
constexpr unsigned levels_warmed_below = 2;
// The subdirectories of a folder asked to be read ahead at once; once the
// walk has entered half of them, the next as many are asked for. A folder
// of ten thousand holds more than the reader ahead keeps waiting.
constexpr std::size_t directories_warmed_at_once = 1024;

// A folder of this many entries is read on as many threads as a cold scan
// reads on, where the descriptors leave room, warm as it may be: there
// they pay for their start and their waits. Warm, on 15 processors, eight
// threads took one folder of 100,000 from 287 to 226 ms, with 750 context
// switches in place of 350; one of 10,000 from 33 to 26 ms, but with 105
// in place of 40, more than one per 100 files.
constexpr std::size_t entries_of_a_large_folder = 32768;

// The weight a listing has beyond its entries.
constexpr std::uint64_t weight_of_a_listing = 1024;
// The weight from the disk that takes the cache for cold, and the most
// the latest listings keep before theirs is halved.
constexpr std::uint64_t cold_weight = 4 * weight_of_a_listing;
constexpr std::uint64_t most_weight_kept = 64 * weight_of_a_listing;
// The least a directory takes on the disk, and the least each entry takes
// in one of ext2 and ext4 beside its name.
constexpr std::size_t directory_block = 4096;
constexpr std::size_t bytes_of_a_record = 8;

// A listing that takes longer than this may have waited for the disk:
// some 5 us list a small folder from the cache.
constexpr auto slow_listing = std::chrono::microseconds(50);

// The bytes the calling thread has read from a disk since `seen`, which it
// then moves on: the blocks a process reads count in its usage, in units
// of 512 bytes.
std::size_t read_from_disk(long& seen) {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock <= seen) {
        return 0;
    }
    const auto units = static_cast<std::size_t>(usage.ru_inblock - seen);
    seen = usage.ru_inblock;
    return units * 512;
}

// The folders of files a window of the walk's look-ahead holds at most,
// each with its descriptor: enough for a window of folders of 4 files.
constexpr std::size_t most_folders_ahead = 256;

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

// Adds the entries of one buffer of records to `list`. Returns 0, or the
// errno of the first type that could not be learnt, or EIO for records
// that make no sense, which the kernel never gives.
int take_records(int dir_fd, const char* records, std::size_t size, const name_filter& filter,
                 listing& list) {
    int error = 0;
    const bool sound = for_each_record(records, size, [&](const directory_record& record) {
        const std::string_view name = record.name;
        if (is_dot_or_dot_dot(name)) {
            return;
        }
        const entry_kind kind = kind_of(dir_fd, name.data(), record.type);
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

// The whole listing of one directory, so that it can be sorted; only the
// directories on the way down hold theirs at the same time. Returns 0, or
// when it lacks entries the errno of the first failure: a read of the
// directory, or a type that was not learnt.
int read_listing(int dir_fd, std::vector<std::uint64_t>& buffer, const name_filter& filter,
                 listing& list) {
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

// A directory the walk has listed. Its descriptor stays open while the
// walk's stack holds it or a window still has files of it to read.
struct listed_folder {
    listing list;
    std::string path;  // as its rows show it, with the '/' after it
    int fd = -1;
    bool held_by_stack = true;
    unsigned windows = 0;  // the windows holding files of it
    // Taken when the stack lets it go, to know it again.
    dev_t device = 0;
    ino_t inode = 0;

    listed_folder() = default;
    listed_folder(const listed_folder&) = delete;
    listed_folder& operator=(const listed_folder&) = delete;
    ~listed_folder() { close_fd(); }

    void close_fd() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Neither the stack nor a window needs it open.
    void close_if_unused() {
        if (!held_by_stack && windows == 0) {
            close_fd();
        }
    }
};

struct walked_directory {
    std::unique_ptr<listed_folder> folder;
    std::size_t next = 0;   // the first entry not yet taken
    int listing_error = 0;  // why its listing lacks entries; 0 when it does not
    // From a cold cache: the entries before warmed_to have had their
    // directories asked to be read ahead, and the walk asks for more once
    // it enters the one at warm_more_at.
    std::size_t warmed_to = 0;
    std::size_t warm_more_at = std::numeric_limits<std::size_t>::max();
};

bool is_directory(int fd, const listed_folder& folder) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == folder.device &&
           status.st_ino == folder.inode;
}

// A file listed and not yet read; the descriptor is its folder's, copied so
// that the threads reading it touch nothing the walk changes.
struct window_file {
    const char* name = nullptr;
    int dir_fd = -1;
    std::uint16_t folder = 0;  // its index among the window's folders
    std::uint16_t size = 0;
};
static_assert(sizeof(window_file) <= 16);

// A row the walk knows without reading a file (a directory that could not
// be opened, a listing that failed), in its place among the files.
struct known_row {
    std::size_t before = 0;  // the index of the file it comes before
    std::string path;
    file_row row;
};

// The files, and the rows known without them, that the walk lists ahead of
// those it reads. While one window is read, the next is listed; the files
// of a window are read in one run, whatever folders they lie in.
struct file_window {
    std::vector<window_file> files;
    std::vector<known_row> known;
    std::vector<listed_folder*> folders;  // each once, kept by the stack or the walk

    [[nodiscard]] bool empty() const { return files.empty() && known.empty(); }
};

// One walk, down from a directory given. Its stack holds the directories
// it is in: the root and the deepest keep their descriptors, while those
// between let theirs go, the one nearest the root first, once more than
// state.directories_held are open, and take them back on the way up.
// Taking a directory back follows no name that a rename or a link could
// redirect unnoticed: ".." from the directory below, or failing that the
// names from the root down, each checked by its device and inode.
//
// The walk lists ahead of the rows it hands over: it fills a window with
// the files of as many folders as state.folders_ahead allows, up to
// window_files files, and while their run is read, lists the next window.
class tree_walk {
public:
    tree_walk(walk_state& state, const char* given) : state_(state), given_(given), root_(given) {
        while (!root_.empty() && root_.back() == '/') {
            root_.pop_back();
        }
        root_ += '/';
    }
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;
    ~tree_walk() = default;

    // Walks the directory open as `fd`, and closes it.
    void run(int fd) {
        root_size_ = root_.size();
        if (state_.folders_ahead > 0) {
            state_.warmer.begin(fd);
            static_cast<void>(read_from_disk(blocks_read_));
        }
        enter(fd, std::move(root_));
        std::array<file_window, 2> windows;
        fill(windows[0]);
        for (std::size_t at = 0; !windows[at].empty() && !state_.stopped; at ^= 1) {
            read_window(windows[at], windows[at ^ 1]);
            release(windows[at]);
            fill(windows[at ^ 1]);
        }
        state_.warmer.end();
    }

    // The regular files `names` of the directory open as `fd`, listed by
    // the caller, read as the walk reads a window of files; closes `fd`.
    void read_listed(int fd, std::span<const std::string> names) {
        listed_folder folder;
        folder.fd = fd;
        folder.held_by_stack = false;
        folder.path = root_;
        file_window window;
        window.folders.push_back(&folder);
        for (const std::string& name : names) {
            if (state_.filter.wanted(name)) {
                window.files.push_back(
                    {name.c_str(), fd, 0, static_cast<std::uint16_t>(name.size())});
            }
        }
        file_window nothing_ahead;
        read_window(window, nothing_ahead);
    }

private:
    // The files a window holds at most: as many as the pool reads ahead of
    // the row handed over, so that a run's threads seldom wait for the next
    // (measured: 4,096 read no faster on trees of 10 to 1,000 files a
    // folder, and held some 300 KiB more), and its entries take 16 KiB.
    static constexpr std::size_t window_files = 1024;
    // From a cold cache a window's last reads wait for the disk while none
    // of the next window's have begun: larger windows wait so less often.
    static constexpr std::size_t cold_window_files = 8192;

    [[nodiscard]] std::size_t most_window_files() const {
        return cache_taken_for_cold() ? cold_window_files : window_files;
    }

    [[nodiscard]] bool cache_taken_for_cold() const { return state_.cache.cold; }

    [[nodiscard]] bool full(const file_window& window) const {
        return window.files.size() + window.known.size() >= most_window_files() ||
               window.folders.size() >= std::max<std::size_t>(state_.folders_ahead, 1);
    }

    void fill(file_window& window) {
        while (!full(window) && step(window)) {
        }
    }

    // Lists one folder more into `next` while a run is read, unless it is
    // full or the descriptors ran short.
    bool list_ahead(file_window& next) {
        if (state_.folders_ahead == 0 || short_of_descriptors_ || full(next) || state_.stopped) {
            return false;
        }
        listing_ahead_ = true;
        const bool listed = step(next);
        listing_ahead_ = false;
        return listed;
    }

    // One step of the walk: a folder entered or left, a directory that
    // could not be opened, or a run of files put in `window`. False once
    // the walk has nothing left to list.
    bool step(file_window& window) {
        if (stack_.empty() || state_.stopped) {
            return false;
        }
        walked_directory& top = stack_.back();
        const listing& list = top.folder->list;
        if (!top.folder->held_by_stack) {
            find_again(window);
        } else if (top.next == list.entries.size()) {
            leave(window);
        } else if (list.entries[top.next].kind == entry_kind::regular) {
            take_files(top, window);
        } else {
            if (top.next >= top.warm_more_at) {
                warm_directories_of(top, top.warmed_to);
            }
            const listed_entry& entry = list.entries[top.next];
            const int child = open_directory(top.folder->fd, list.c_name(entry));
            const int error = child < 0 ? errno : 0;
            if ((error == EMFILE || error == ENFILE) && listing_ahead_) {
                // The threads reading hold descriptors of their own; tried
                // again once they are done.
                short_of_descriptors_ = true;
                return false;
            }
            ++top.next;
            std::string path = top.folder->path;
            path += list.name(entry);
            if (child >= 0) {
                enter(child, std::move(path += '/'));
            } else if (!replaced_since_listing(error)) {
                know(window, std::move(path), row_of(row_status::open_failed, error));
            }
        }
        return true;
    }

    // The regular files from the top folder's next entry on, as many as
    // the window has room for.
    void take_files(walked_directory& top, file_window& window) const {
        listed_folder& folder = *top.folder;
        if (window.folders.empty() || window.folders.back() != &folder) {
            window.folders.push_back(&folder);
            ++folder.windows;
        }
        const auto index = static_cast<std::uint16_t>(window.folders.size() - 1);
        const std::size_t most = most_window_files();
        const std::size_t room = most - std::min(most, window.files.size());
        for (std::size_t taken = 0; top.next < folder.list.entries.size() && taken < room;
             ++taken, ++top.next) {
            const listed_entry& entry = folder.list.entries[top.next];
            if (entry.kind != entry_kind::regular) {
                break;
            }
            window.files.push_back({folder.list.c_name(entry), folder.fd, index, entry.size});
        }
    }

    static void know(file_window& window, std::string path, const file_row& row) {
        window.known.push_back({window.files.size(), std::move(path), row});
    }

    void enter(int fd, std::string path) {
        walked_directory directory;
        directory.folder = std::make_unique<listed_folder>();
        directory.folder->fd = fd;
        directory.folder->path = std::move(path);
        const auto start = std::chrono::steady_clock::now();
        directory.listing_error = read_listing(fd, buffer_, state_.filter, directory.folder->list);
        if (directory.folder->list.entries.size() >= entries_of_a_large_folder) {
            read_on_more_threads_where_there_is_room();
        }
        if (state_.folders_ahead > 0 && !cache_taken_for_cold()) {
            const listing& list = directory.folder->list;
            const bool slow = std::chrono::steady_clock::now() - start > slow_listing;
            if (state_.cache.weigh({.entries = list.entries.size(),
                                    .name_bytes = list.names.size(),
                                    .from_disk = slow ? read_from_disk(blocks_read_) : 0})) {
                read_as_from_a_cold_cache();
            }
        }
        if (cache_taken_for_cold()) {
            warm_directories_of(directory);
        }
        stack_.push_back(std::move(directory));
        ++held_;
        if (held_ > state_.directories_held) {
            let_go_of_one();
        }
    }

    // The cache was just taken for cold.
    void read_as_from_a_cold_cache() {
        warm_the_rest_of_the_stack();
        state_.uring.send_opens_to_workers();
        read_on_more_threads_where_there_is_room();
    }

    void read_on_more_threads_where_there_is_room() {
        if (state_.room_for_waiting_readers) {
            state_.pool.read_on_more_threads();
        }
    }

    // The cache was just taken for cold: the directories the stack's
    // folders have yet to enter are read ahead too.
    void warm_the_rest_of_the_stack() {
        for (walked_directory& directory : stack_) {
            warm_directories_of(directory, directory.next);
        }
    }

    // From a cold cache, the directories in `directory` from its entry
    // `from` on, directories_warmed_at_once of them, are read ahead for the
    // walk to find them in the cache.
    void warm_directories_of(walked_directory& directory, std::size_t from = 0) {
        const listed_folder& folder = *directory.folder;
        const std::string_view below = std::string_view(folder.path).substr(root_size_);
        const auto& entries = folder.list.entries;
        std::vector<std::string> paths;
        std::size_t at = std::min(from, entries.size());
        std::size_t halfway = at;
        for (; at < entries.size() && paths.size() < directories_warmed_at_once; ++at) {
            if (entries[at].kind == entry_kind::directory) {
                if (paths.size() == directories_warmed_at_once / 2) {
                    halfway = at;
                }
                std::string& path = paths.emplace_back(below);
                path += folder.list.name(entries[at]);
            }
        }
        directory.warmed_to = at;
        directory.warm_more_at =
            at < entries.size() ? halfway : std::numeric_limits<std::size_t>::max();
        state_.warmer.ahead(std::move(paths), levels_warmed_below);
    }

    // The directory at the top is done: its row if its listing lacked
    // entries, and its parent taken back if that was let go.
    void leave(file_window& window) {
        const std::size_t top = stack_.size() - 1;
        listed_folder& folder = *stack_[top].folder;
        if (top >= 2 && !stack_[top - 1].folder->held_by_stack) {
            listed_folder& parent = *stack_[top - 1].folder;
            if (parent.fd >= 0) {
                hold(top - 1, parent.fd);
            } else if (const int fd = ::openat(folder.fd, "..", directory_flags); fd >= 0) {
                if (is_directory(fd, parent)) {
                    hold(top - 1, fd);
                } else {
                    ::close(fd);
                }
            }
        }
        folder.held_by_stack = false;
        folder.close_if_unused();
        --held_;
        if (stack_[top].listing_error != 0) {
            know(window, own_path(top), row_of(row_status::list_failed, stack_[top].listing_error));
        }
        pop();
        lowest_held_ = std::min(lowest_held_, stack_.size());
    }

    // The directory at the top is let go, and ".." led elsewhere. Its names
    // from the nearest directory still open down lead back to it unless
    // something on the way was moved too; the directories that cannot be
    // reached again get an open_failed row each, deepest first, as they
    // would have finished. Its error is the failed open's, or ESTALE where
    // the name now leads to another directory: the one walked is no longer
    // where it was.
    void find_again(file_window& window) {
        const std::size_t top = stack_.size() - 1;
        // A window may still hold a folder's descriptor; the root's the
        // stack always holds.
        std::size_t reached = top;
        while (stack_[reached].folder->fd < 0) {
            --reached;
        }
        int fd = stack_[reached].folder->fd;
        const int found_open = fd;
        int error = 0;
        for (; reached < top; ++reached) {
            const walked_directory& above = stack_[reached];
            const listing& list = above.folder->list;
            const int below =
                ::openat(fd, list.c_name(list.entries[above.next - 1]), directory_flags);
            error = below < 0 ? errno : ESTALE;
            const bool found = below >= 0 && is_directory(below, *stack_[reached + 1].folder);
            if (below >= 0 && !found) {
                ::close(below);
            }
            if (!found) {
                break;
            }
            if (fd != found_open) {
                ::close(fd);
            }
            fd = below;
        }
        if (reached > 0) {
            hold(reached, fd);
        }
        while (stack_.size() - 1 > reached) {
            know(window, own_path(stack_.size() - 1), row_of(row_status::open_failed, error));
            pop();
        }
        lowest_held_ = std::min(lowest_held_, stack_.size());
    }

    // The directory at `index`, just below those let go, holds `fd` again.
    void hold(std::size_t index, int fd) {
        listed_folder& folder = *stack_[index].folder;
        folder.fd = fd;
        folder.held_by_stack = true;
        ++held_;
        lowest_held_ = index;
    }

    // Lets go of the descriptor of the directory nearest the top, but for
    // the root, that is neither the one being read; false when there is
    // none. A window that still has files of it keeps the descriptor open
    // until they are read.
    bool let_go_of_one() {
        if (lowest_held_ + 1 >= stack_.size()) {
            return false;
        }
        listed_folder& folder = *stack_[lowest_held_].folder;
        struct stat status {};
        if (::fstat(folder.fd, &status) != 0) {
            return false;
        }
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
        folder.held_by_stack = false;
        folder.close_if_unused();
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

    // A window read: its files in one run, each known row in its place,
    // and the next window listed meanwhile by the calling thread.
    void read_window(const file_window& window, file_window& next) {
        short_of_descriptors_ = false;
        const std::size_t files = window.files.size();
        std::size_t known = 0;  // the first known row not yet handed over
        const auto hand_known_before = [&](std::size_t index) {
            for (; known < window.known.size() && window.known[known].before <= index &&
                   !state_.stopped;
                 ++known) {
                emit(state_, window.known[known].path, window.known[known].row);
            }
        };
        const auto put = [&](std::size_t index, probe_result result, const file_row& row) {
            if (result == probe_result::row) {
                const window_file& file = window.files[index];
                path_.assign(window.folders[file.folder]->path);
                path_.append(file.name, file.size);
                emit(state_, path_, row);
            }
        };
        const idle_work idle = [this, &next] { return list_ahead(next); };
        for (std::size_t from = 0; from < files && !state_.stopped;) {
            std::size_t again = files;
            read_walked_files(
                state_.pool, state_.uring, files - from,
                [&window, from](std::size_t index) {
                    const window_file& file = window.files[from + index];
                    return walked_name{file.dir_fd, file.name};
                },
                [&](std::size_t index, probe_result result, const file_row& row) {
                    hand_known_before(from + index);
                    if (out_of_descriptors(row)) {
                        again = from + index;
                        return false;
                    }
                    put(from + index, result, row);
                    list_ahead(next);
                    return !state_.stopped;
                },
                idle);
            if (again == files) {
                break;
            }
            // The run has ended, and its threads hold no descriptor; should
            // the scan still hold too many, fewer directories: those the
            // stack can let go of, then those whose files are read.
            const window_file& file = window.files[again];
            file_row row;
            probe_result result = probe_result::row;
            do {
                row = file_row{};
                result = probe_walked_file(file.dir_fd, file.name, row);
            } while (out_of_descriptors(row) &&
                     (let_go_of_one() || close_folders_read(window, again)));
            put(again, result, row);
            from = again + 1;
        }
        hand_known_before(files);
    }

    // Closes the descriptors of the folders of `window` whose files before
    // `next` are all it holds of them, where nothing else needs them; false
    // when there are none.
    static bool close_folders_read(const file_window& window, std::size_t next) {
        std::vector<const listed_folder*> needed;
        for (std::size_t i = next; i < window.files.size(); ++i) {
            needed.push_back(window.folders[window.files[i].folder]);
        }
        bool closed = false;
        for (listed_folder* folder : window.folders) {
            if (folder->fd >= 0 && !folder->held_by_stack && folder->windows == 1 &&
                std::find(needed.begin(), needed.end(), folder) == needed.end()) {
                folder->close_fd();
                closed = true;
            }
        }
        return closed;
    }

    // The directory at the top leaves the stack; a window that still has
    // files of it keeps it until they are read.
    void pop() {
        if (stack_.back().folder->windows > 0) {
            left_.push_back(std::move(stack_.back().folder));
        }
        stack_.pop_back();
    }

    // A window's files are read: the descriptors of its folders that
    // nothing else holds are closed, and the folders the stack has left.
    void release(file_window& window) {
        for (listed_folder* folder : window.folders) {
            --folder->windows;
            folder->close_if_unused();
        }
        std::erase_if(left_, [](const std::unique_ptr<listed_folder>& folder) {
            return folder->windows == 0;
        });
        window.files.clear();
        window.known.clear();
        window.folders.clear();
    }

    // The path as given for the root, as the walk built it below.
    [[nodiscard]] std::string own_path(std::size_t index) const {
        if (index == 0) {
            return given_;
        }
        const std::string& path = stack_[index].folder->path;
        return path.substr(0, path.size() - 1);
    }

    walk_state& state_;
    const char* given_;
    std::string root_;  // the root's path as its rows begin, until the walk starts
    std::string path_;  // the path of the row at hand
    std::vector<walked_directory> stack_;
    // Folders the stack has left whose files a window still holds.
    std::vector<std::unique_ptr<listed_folder>> left_;
    // Held: the root, and the directories from this index to the top.
    std::size_t lowest_held_ = 1;
    std::size_t held_ = 0;
    bool listing_ahead_ = false;
    std::size_t root_size_ = 0;          // of the root's path and the '/' after it
    long blocks_read_ = 0;               // by this thread, when last looked at
    bool short_of_descriptors_ = false;  // since the current run began
    // getdents64 fills it with records aligned to 8 bytes: 32 KiB, as the C
    // library's readdir reads.
    std::vector<std::uint64_t> buffer_ = std::vector<std::uint64_t>(4096);
};

// A path from the command line or a list is opened as given, but without
// waiting for a FIFO's writer: one with none reads as empty.
int open_given(const char* path) {
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The kernel grows a process's table of descriptors by copying it, and
// while threads share the table it waits for a grace period each time:
// some milliseconds per doubling. Grown once to the size a scan needs,
// before its threads start, it is not grown again.
void reserve_descriptor_table(std::size_t count) {
    const int lowest = ::open("/", O_PATH | O_CLOEXEC);
    rlimit limit{};
    if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (lowest >= 0) {
            ::close(lowest);
        }
        return;
    }
    const auto highest = std::min<std::uint64_t>(static_cast<std::uint64_t>(lowest) + count,
                                                 limit.rlim_cur > 0 ? limit.rlim_cur - 1 : 0);
    if (highest > static_cast<std::uint64_t>(lowest)) {
        const int high = ::fcntl(lowest, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (high >= 0) {
            ::close(high);
        }
    }
    ::close(lowest);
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
    const std::size_t uring = uring_engine::descriptors_held;
    const bool with_uring = free >= other_descriptors + uring + most_directories_held;
    if (!with_uring) {
        state.uring.refuse();
    }
    std::size_t spare = free > other_descriptors ? free - other_descriptors : 0;
    if (with_uring) {
        spare -= uring;
    }
    // Two windows, the one read and the one listed, hold descriptors of
    // their own, once a walk as deep as most has its directories. Short of
    // that, nothing is listed ahead: a window holds one folder's files,
    // whose descriptor the stack holds.
    if (spare >= most_directories_held + 2 + directory_warmer::descriptors_held) {
        spare -= directory_warmer::descriptors_held;
        state.folders_ahead = std::min((spare - most_directories_held) / 2, most_folders_ahead);
        state.directories_held = most_directories_held;
    } else {
        state.folders_ahead = 0;
        state.directories_held = std::max(spare, fewest_directories_held);
    }
    const std::size_t held = state.directories_held + 2 * state.folders_ahead + other_descriptors +
                             (with_uring ? uring : 0) +
                             (state.folders_ahead > 0 ? directory_warmer::descriptors_held : 0);
    // The readers added once the cache is taken for cold, a ring each or a
    // descriptor each, where they fit beside the rest.
    const std::size_t waiting_readers =
        with_uring ? uring_engine::descriptors_held_waiting - uring
                   : probe_pool::most_waiting_threads - probe_pool::most_default_threads;
    state.room_for_waiting_readers = state.folders_ahead > 0 && free >= held + waiting_readers;
    reserve_descriptor_table(held + (state.room_for_waiting_readers ? waiting_readers : 0));
}

bool cache_evidence::weigh(const listing_read& listing) {
    if (cold) {
        return false;
    }
    const std::uint64_t weight = weight_of_a_listing + listing.entries;
    const std::uint64_t size = std::max<std::uint64_t>(
        directory_block, bytes_of_a_record * listing.entries + listing.name_bytes);
    listed += weight;
    from_disk += weight * std::min<std::uint64_t>(listing.from_disk, size) / size;
    if (listed > most_weight_kept) {
        listed /= 2;
        from_disk /= 2;
    }
    cold = from_disk >= cold_weight && 2 * from_disk >= listed;
    return cold;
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

void walk_listed(walk_state& state, const char* folder, std::span<const std::string> names) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        emit(state, folder, row_of(row_status::open_failed, errno));
        return;
    }
    tree_walk(state, folder).read_listed(fd, names);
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
