#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

#include "qevr/audio_header.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/header_check.hpp"
#include "qevr/playing_time.hpp"

namespace qevr::scan {

// list_failed last: the statuses' order is that of their names in rows.
enum class row_status { ok, implausible, open_failed, not_recognised, read_failed, list_failed };

// What a row says about one file. For open_failed, not_recognised,
// read_failed and list_failed only the status counts; duration_ms only for
// ok.
struct file_row {
    row_status status = row_status::open_failed;
    audio_header header;
    comment_text comment;
    header_problems problems;
    exact_count duration_ms;
    std::optional<std::uint64_t> file_size;
    int error = 0;  // the errno of a failed open or read
};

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
// and it gets an open_failed row. The caller closes `fd`.
probe_result probe_file(int fd, file_row& row, const std::optional<file_identity>& list = {});

// Opens the file `name` met in a walk of the directory open as `dir_fd`,
// probes it into `row` and closes it. It follows no link and reads nothing
// but a regular file: what replaced the file since the listing (a link, a
// FIFO, a device, a socket, a directory) is skipped.
probe_result probe_walked_file(int dir_fd, const char* name, file_row& row);

}  // namespace qevr::scan
