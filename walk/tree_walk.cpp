#include "tree_walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache_evidence.hpp"
#include "directory_warmer.hpp"
#include "file_probe.hpp"
#include "io_engine.hpp"
#include "listing.hpp"
#include "probe_pool.hpp"

namespace qevr::walk {
namespace {

// A folder of this many entries is read on as many threads as a cold scan
// reads on, where the descriptors leave room, warm as it may be: there
// they pay for their start and their waits, and a folder of 10,000 made
// more than one context switch per 100 files (doc/performance.md, "Across
// folders").
constexpr std::size_t entries_of_a_large_folder = 32768;

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// What a directory's open with O_DIRECTORY | O_NOFOLLOW says of a name
// that is no directory now: ELOOP for some links, ENOTDIR for a link to a
// directory and for anything else. A walk skips it, as it would have had
// the listing been read a moment later.
bool replaced_since_listing(int error) {
    return error == ELOOP || error == ENOTDIR;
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
    // From a cold cache, which of its subdirectories are asked to be read
    // ahead, and when.
    warming_plan warming;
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
        list_until_full(windows[0]);
        for (std::size_t at = 0; !windows[at].empty() && !state_.stopped; at ^= 1) {
            read_window(windows[at], windows[at ^ 1]);
            release(windows[at]);
            list_until_full(windows[at ^ 1]);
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
    // the row handed over, so that a run's threads seldom wait for the
    // next, and its entries take 16 KiB. From a cold cache a window's last
    // reads wait for the disk while none of the next window's have begun:
    // larger windows wait so less often. Both measured in
    // doc/performance.md, "Across folders".
    static constexpr std::size_t window_files = 1024;
    static constexpr std::size_t cold_window_files = 8192;

    [[nodiscard]] std::size_t most_window_files() const {
        return cache_judged_cold() ? cold_window_files : window_files;
    }

    [[nodiscard]] bool cache_judged_cold() const { return state_.cache.cold; }

    [[nodiscard]] bool window_is_full(const file_window& window) const {
        return window.files.size() + window.known.size() >= most_window_files() ||
               window.folders.size() >= std::max<std::size_t>(state_.folders_ahead, 1);
    }

    void list_until_full(file_window& window) {
        while (!window_is_full(window) && list_one_more(window)) {
        }
    }

    // Lists one folder more into `next` while a run is read, unless it is
    // full or the descriptors ran short.
    bool list_ahead(file_window& next) {
        if (state_.folders_ahead == 0 || short_of_descriptors_ || window_is_full(next) ||
            state_.stopped) {
            return false;
        }
        listing_ahead_ = true;
        const bool listed = list_one_more(next);
        listing_ahead_ = false;
        return listed;
    }

    // One step of the walk: a folder entered or left, a directory that
    // could not be opened, or a run of files put in `window`. False once
    // the walk has nothing left to list.
    bool list_one_more(file_window& window) {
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
            state_.warmer.on_the_way(top.warming, list, below_root(*top.folder), top.next);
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
                add_known_row(window, std::move(path), failure_row(row_status::open_failed, error));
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

    static void add_known_row(file_window& window, std::string path, const file_row& row) {
        window.known.push_back({window.files.size(), std::move(path), row});
    }

    // The directory open as `fd` joins the stack, listed; the descriptor of
    // one nearer the root is let go if too many are held.
    void enter(int fd, std::string path) {
        stack_.push_back(listed_directory(fd, std::move(path)));
        ++held_;
        if (held_ > state_.directories_held) {
            let_go_of_one();
        }
    }

    // A directory listed, and what its listing says of how to read on: a
    // large folder is read on more threads, and from a cold cache the
    // directories in it are read ahead.
    walked_directory listed_directory(int fd, std::string path) {
        walked_directory directory;
        directory.folder = std::make_unique<listed_folder>();
        directory.folder->fd = fd;
        directory.folder->path = std::move(path);
        const auto start = std::chrono::steady_clock::now();
        directory.listing_error = read_listing(fd, buffer_, state_.filter, directory.folder->list);
        if (directory.folder->list.entries.size() >= entries_of_a_large_folder) {
            read_on_more_threads_where_there_is_room();
        }
        weigh(directory.folder->list, start);
        if (cache_judged_cold()) {
            warm_directories_of(directory);
        }
        return directory;
    }

    // A listing begun at `start`, weighed as evidence of a cold cache while
    // the cache is not judged so and the walk reads ahead.
    void weigh(const listing& list, std::chrono::steady_clock::time_point start) {
        if (state_.folders_ahead == 0 || cache_judged_cold()) {
            return;
        }
        const bool slow = std::chrono::steady_clock::now() - start > slow_listing;
        if (state_.cache.weigh({.entries = list.entries.size(),
                                .name_bytes = list.names.size(),
                                .from_disk = slow ? read_from_disk(blocks_read_) : 0})) {
            read_as_from_a_cold_cache();
        }
    }

    // The cache was just judged cold.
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

    // The cache was just judged cold: the directories the stack's folders
    // have yet to enter are read ahead too.
    void warm_the_rest_of_the_stack() {
        for (walked_directory& directory : stack_) {
            warm_directories_of(directory, directory.next);
        }
    }

    void warm_directories_of(walked_directory& directory, std::size_t from = 0) {
        state_.warmer.ahead_of(directory.warming, directory.folder->list,
                               below_root(*directory.folder), from);
    }

    // A folder's path below the root, as the reader ahead takes it.
    [[nodiscard]] std::string_view below_root(const listed_folder& folder) const {
        return std::string_view(folder.path).substr(root_size_);
    }

    // The directory at the top is done: its row if its listing lacked
    // entries, and its parent taken back if that was let go.
    void leave(file_window& window) {
        const std::size_t top = stack_.size() - 1;
        listed_folder& folder = *stack_[top].folder;
        if (top >= 2 && !stack_[top - 1].folder->held_by_stack) {
            listed_folder& parent = *stack_[top - 1].folder;
            if (parent.fd >= 0) {
                take_back(top - 1, parent.fd);
            } else if (const int fd = ::openat(folder.fd, "..", directory_flags); fd >= 0) {
                if (is_directory(fd, parent)) {
                    take_back(top - 1, fd);
                } else {
                    ::close(fd);
                }
            }
        }
        folder.held_by_stack = false;
        folder.close_if_unused();
        --held_;
        if (stack_[top].listing_error != 0) {
            add_known_row(window, own_path(top),
                          failure_row(row_status::list_failed, stack_[top].listing_error));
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
            take_back(reached, fd);
        }
        while (stack_.size() - 1 > reached) {
            add_known_row(window, own_path(stack_.size() - 1),
                          failure_row(row_status::open_failed, error));
            pop();
        }
        lowest_held_ = std::min(lowest_held_, stack_.size());
    }

    // The directory at `index`, just below those let go, holds `fd` again.
    void take_back(std::size_t index, int fd) {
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
                hand_over(state_, window.known[known].path, window.known[known].row);
            }
        };
        const auto put = [&](std::size_t index, probe_result result, const file_row& row) {
            if (result == probe_result::row) {
                const window_file& file = window.files[index];
                path_.assign(window.folders[file.folder]->path);
                path_.append(file.name, file.size);
                hand_over(state_, path_, row);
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
    listing_buffer buffer_ = make_listing_buffer();
};

}  // namespace

void walk_tree(walk_state& state, const char* given, int fd) {
    tree_walk(state, given).run(fd);
}

void read_listed_files(walk_state& state, const char* folder, int fd,
                       std::span<const std::string> names) {
    tree_walk(state, folder).read_listed(fd, names);
}

}  // namespace qevr::walk
