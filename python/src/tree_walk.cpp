#include "tree_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qevr::python {
namespace {

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One entry of a listing, its name in the listing's pool. `prefix` holds
// the name's first eight bytes, the first most significant and missing ones
// zero, so that most comparisons of the sort are one of two integers; a
// name holds no zero byte, so a shorter name still sorts first.
struct listed_entry {
    std::uint64_t prefix = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool directory = false;
    bool keep = true;
};

struct listing {
    std::string names;  // each name followed by a zero byte, for openat
    std::vector<listed_entry> entries;

    [[nodiscard]] std::string_view name(const listed_entry& entry) const {
        return {names.data() + entry.offset, entry.size};
    }
};

constexpr std::size_t prefix_size = sizeof(std::uint64_t);

std::uint64_t prefix_of(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < prefix_size; ++i) {
        const std::uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0U;
        prefix = prefix << 8U | byte;
    }
    return prefix;
}

enum class entry_kind { regular, directory, skipped };

// The listing's own type where the file system gives one, so that a walk
// costs no stat per file; a look that follows no link otherwise.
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

// The whole listing, so that it can be sorted byte-wise.
listing sorted_listing(DIR* dir) {
    listing list;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const entry_kind kind = kind_of(dir_fd, *entry);
        if (kind != entry_kind::skipped) {
            list.entries.push_back({.prefix = prefix_of(name),
                                    .offset = list.names.size(),
                                    .size = name.size(),
                                    .directory = kind == entry_kind::directory});
            list.names.append(name.data(), name.size() + 1);
        }
    }
    // string_view compares its chars as unsigned char: byte-wise order.
    std::sort(list.entries.begin(), list.entries.end(),
              [&list](const listed_entry& a, const listed_entry& b) {
                  if (a.prefix != b.prefix) {
                      return a.prefix < b.prefix;
                  }
                  return list.name(a) < list.name(b);
              });
    return list;
}

scanned_row open_failed_row(std::size_t root, bool walked, const std::string& path, int error) {
    scanned_row row;
    row.root = root;
    row.walked = walked;
    if (walked) {
        row.path = path;
    }
    row.verdict.error = error;
    return row;
}

}  // namespace

// Batches read ahead of the one given to the caller. One more batch on its
// way than the caller's own is enough to read while the caller makes rows;
// several more let the other threads go on while one that the system has
// paused holds up the batch waited for: on a busy machine, a scan with four
// on their way took two thirds of the time of one with two.
constexpr std::size_t batches_on_their_way = 4;

struct tree_walk::frame {
    std::unique_ptr<DIR, dir_closer> dir;
    listing list;
    std::size_t next = 0;          // the entry the walk goes on with
    std::size_t base = 0;          // the path's length up to and with the '/' before a name
    std::uint64_t last_batch = 0;  // the last batch that has files of it
};

tree_walk::tree_walk(std::vector<std::string> roots, name_filter filter)
    : roots_(std::move(roots)), filter_(std::move(filter)) {
}

// Every file being read is read to the end before its folder is closed.
tree_walk::~tree_walk() {
    readers_.wait_all();
}

void tree_walk::close() {
    readers_.wait_all();
    reading_.clear();
    spare_.clear();
    frames_.clear();
    given_.clear();
    next_root_ = roots_.size();
}

void tree_walk::next(std::vector<scanned_row>& rows, std::size_t limit) {
    rows.clear();
    while (reading_.size() < batches_on_their_way) {
        std::unique_ptr<batch> ahead;
        if (spare_.empty()) {
            ahead = std::make_unique<batch>();
        } else {
            ahead = std::move(spare_.back());
            spare_.pop_back();
        }
        fill(*ahead, limit, reading_.empty());
        if (ahead->rows.empty()) {
            spare_.push_back(std::move(ahead));
            break;
        }
        start_reading(*ahead);
        reading_.push_back(std::move(ahead));
    }
    if (reading_.empty()) {
        return;  // the scan is over
    }
    std::unique_ptr<batch> taken = std::move(reading_.front());
    reading_.pop_front();
    readers_.wait(taken->reads);
    last_taken_ = taken->number;
    taken->retired.clear();
    rows.swap(taken->rows);
    spare_.push_back(std::move(taken));
}

void tree_walk::fill(batch& into, std::size_t limit, bool may_read) {
    into.number = ++batches_;
    into.rows.clear();
    into.jobs.clear();
    while (into.rows.size() < limit) {
        if (!frames_.empty()) {
            step_walk(into);
        } else if (!given_.empty()) {
            scanned_row given = std::move(given_.front());
            given_.pop_front();
            if (given.verdict.kind == file_kind::directory) {
                start_walk(std::move(given), into);
            } else {
                into.rows.push_back(std::move(given));
            }
        } else if (next_root_ < roots_.size() && may_read) {
            read_given(limit);
        } else {
            break;
        }
    }
}

void tree_walk::step_walk(batch& into) {
    frame& top = *frames_.back();
    if (top.next == top.list.entries.size()) {
        // Its descriptor stays open while files of it are still being read.
        if (top.last_batch > last_taken_) {
            into.retired.push_back(std::move(frames_.back()));
        }
        frames_.pop_back();
        return;
    }
    const listed_entry& entry = top.list.entries[top.next++];
    if (!entry.keep) {
        return;
    }
    path_.resize(top.base);
    path_ += top.list.name(entry);
    const int dir_fd = ::dirfd(top.dir.get());
    if (!entry.directory) {
        scanned_row row;
        row.root = walk_root_;
        row.walked = true;
        row.path = path_;
        into.rows.push_back(std::move(row));
        into.jobs.push_back(
            {.dir_fd = dir_fd, .row = into.rows.size() - 1, .name_offset = top.base});
        top.last_batch = into.number;
        return;
    }
    const int fd = ::openat(dir_fd, top.list.names.c_str() + entry.offset,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    enter(fd, fd < 0 ? errno : 0, true, into);
}

// Walks the folder open as `fd` from the next step on, or gives its
// open_failed row when `fd` is -1 (opening it failed with `open_error`) or
// cannot be read as a folder. `path_` is its path.
void tree_walk::enter(int fd, int open_error, bool walked, batch& into) {
    DIR* const dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = fd >= 0 ? errno : open_error;
        if (fd >= 0) {
            ::close(fd);
        }
        into.rows.push_back(open_failed_row(walk_root_, walked, path_, error));
        return;
    }
    auto entered = std::make_unique<frame>();
    entered->dir.reset(dir);
    while (!path_.empty() && path_.back() == '/') {
        path_.pop_back();
    }
    path_ += '/';
    entered->base = path_.size();
    entered->list = sorted_listing(dir);
    if (filter_) {
        std::vector<std::string_view> names;
        std::vector<std::size_t> files;
        for (std::size_t i = 0; i < entered->list.entries.size(); ++i) {
            if (!entered->list.entries[i].directory) {
                names.push_back(entered->list.name(entered->list.entries[i]));
                files.push_back(i);
            }
        }
        if (!names.empty()) {
            std::vector<char> keep(names.size(), 1);
            filter_(walk_root_, names, keep);
            for (std::size_t i = 0; i < files.size(); ++i) {
                entered->list.entries[files[i]].keep = keep[i] != 0;
            }
        }
    }
    frames_.push_back(std::move(entered));
}

// A given folder is opened again when its turn comes, as QEVR_scan does,
// so that no more than the folders on the way down are held open.
void tree_walk::start_walk(scanned_row given, batch& into) {
    walk_root_ = given.root;
    path_ = roots_[given.root];
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        into.rows.push_back(open_failed_row(walk_root_, false, path_, errno));
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        enter(fd, 0, false, into);
        return;
    }
    // No longer a folder: the file now there is read as given.
    given.verdict = inspect_descriptor(fd, inspected_kinds::any);
    ::close(fd);
    into.rows.push_back(std::move(given));
}

void tree_walk::read_given(std::size_t limit) {
    const std::size_t count = std::min(limit, roots_.size() - next_root_);
    std::vector<scanned_row> read(count);
    readers_.run(count, [this, &read](std::size_t i) {
        read[i].root = next_root_ + i;
        read[i].verdict = inspect_path(roots_[next_root_ + i].c_str());
    });
    next_root_ += count;
    for (scanned_row& row : read) {
        given_.push_back(std::move(row));
    }
}

void tree_walk::start_reading(batch& files) {
    files.reads = readers_.submit(files.jobs.size(), [&files](std::size_t i) {
        const file_job& job = files.jobs[i];
        scanned_row& row = files.rows[job.row];
        row.verdict = inspect_at(job.dir_fd, row.path.c_str() + job.name_offset);
    });
}

}  // namespace qevr::python
