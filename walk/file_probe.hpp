#pragma once

#include <optional>

#include <sys/types.h>

#include "file_row.hpp"
#include "qevr/file_inspection.hpp"

namespace qevr::walk {

// skipped: a walk writes no row, as for an entry it never opens.
enum class probe_result { row, directory, skipped };

// A file by its device and inode, as fstat gives them.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Fills `row` with what the library found of one file.
void fill_row(const file_inspection& inspection, file_row& row);

// Reads the header and comment of the open file `fd` into `row`, as
// inspect_descriptor reads them. Returns directory, with `row` untouched,
// when `fd` is a directory. A file that is not regular and is `list` itself
// is not read: its bytes are the rest of the list of paths being scanned,
// and it gets an open_failed row. A wait for a pipe's writer ends when
// `waits` says so. The caller closes `fd`.
probe_result probe_file(int fd, file_row& row, const std::optional<file_identity>& list = {},
                        const wait_stop& waits = {});

// Opens the file `name` met in a walk of the directory open as `dir_fd`,
// probes it into `row` and closes it. It follows no link and reads nothing
// but a regular file: what replaced the file since the listing (a link, a
// FIFO, a device, a socket, a directory) is skipped.
probe_result probe_walked_file(int dir_fd, const char* name, file_row& row);

// The same for a file met in a walk that the caller opened with inspect_at's
// flags and inspected for regular files only (inspect_first_read), or failed
// to open: `inspection` says which.
probe_result take_walked_file(const file_inspection& inspection, file_row& row);

}  // namespace qevr::walk
