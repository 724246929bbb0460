#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qevr/file_inspection.hpp"
#include "reader_pool.hpp"

namespace qevr::python {

// One row of a scan, before it becomes a Python object.
struct scanned_row {
    std::size_t root = 0;  // the index of the given path it comes from
    bool walked = false;   // met in a walk; otherwise it is the given path itself
    std::string path;      // the joined path of a walked row
    file_inspection verdict;
};

// Which regular files met in a walk of the given path `root` are read:
// called with the names of one folder's regular files in walk order, sets
// keep[i] to false for each one left out. It may throw (it runs Python
// code, which an interrupt can stop); the scan is then to be closed.
using name_filter = std::function<void(std::size_t root, std::span<const std::string_view> names,
                                       std::vector<char>& keep)>;

// The paths QEVR_scan is given, read as it reads them: a path that is a
// folder is walked, the entries of each folder in byte-wise order of their
// names and each folder's entries before the next entry; the walk follows
// no symbolic link, reads regular files only and skips FIFOs, sockets and
// devices without opening them; a folder that cannot be opened gives an
// open_failed row of its own. Files are read on the reader pool's threads
// a batch at a time, a few batches ahead of the one the caller takes:
// memory does not grow with the number of files, only with the depth of
// the tree (one sorted listing per level).
class tree_walk {
public:
    // `roots`: the given paths, encoded; no zero byte in any.
    tree_walk(std::vector<std::string> roots, name_filter filter);
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;
    ~tree_walk();

    // Replaces `rows` with the next rows of the scan, at most `limit`
    // (limit > 0), in order; leaves it empty once the scan is over. The
    // rows after them are being read when it returns.
    void next(std::vector<scanned_row>& rows, std::size_t limit);

    // Closes every folder the walk holds open; the scan is then over.
    void close();

private:
    struct frame;
    struct file_job {
        int dir_fd;
        std::size_t row;
        std::size_t name_offset;  // where the name starts in the row's path
    };
    // Rows on their way: the files among them are being read, and the
    // folders the walk has left that hold files still being read are kept
    // open till this batch is done.
    struct batch {
        std::uint64_t number = 0;
        std::vector<scanned_row> rows;
        std::vector<file_job> jobs;
        std::vector<std::unique_ptr<frame>> retired;
        reader_pool::ticket reads = 0;
    };

    // Replaces the rows of `into` with the next ones, up to `limit`. Given
    // paths are read only when `may_read` (no batch is being read, as a
    // folder among them changes what comes next); otherwise the batch ends
    // there.
    void fill(batch& into, std::size_t limit, bool may_read);
    void step_walk(batch& into);
    void enter(int fd, int open_error, bool walked, batch& into);
    void start_walk(scanned_row given, batch& into);
    void read_given(std::size_t limit);
    void start_reading(batch& files);  // its calls refer to `files`, which must stay put

    std::vector<std::string> roots_;
    name_filter filter_;
    reader_pool readers_;
    std::size_t next_root_ = 0;
    // Given paths read ahead, in order; a folder among them is walked when
    // its turn comes.
    std::deque<scanned_row> given_;
    std::vector<std::unique_ptr<frame>> frames_;  // the folders on the way down
    // Being read, oldest first; on the heap, so that the calls reading a
    // batch find it where it was.
    std::deque<std::unique_ptr<batch>> reading_;
    std::vector<std::unique_ptr<batch>> spare_;  // done with, for reuse
    std::uint64_t batches_ = 0;
    std::uint64_t last_taken_ = 0;  // the number of the last batch given to the caller
    std::size_t walk_root_ = 0;
    std::string path_;  // of the entry the walk is at
};

}  // namespace qevr::python
