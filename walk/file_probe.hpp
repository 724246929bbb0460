#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

#include "qevr/audio_header.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/header_check.hpp"
#include "qevr/playing_time.hpp"

namespace qevr::walk {

// implausible wins over truncated: a header that breaks a rule says
// nothing reliable about how long its file should be. The statuses' order
// is that of their names in rows.
enum class row_status {
    ok,
    implausible,
    open_failed,
    not_recognised,
    read_failed,
    truncated,
    list_failed
};

// The statuses of a recognised header, whose row carries its fields; any
// other row says no more than its status.
[[nodiscard]] constexpr bool has_header(row_status status) {
    return status == row_status::ok || status == row_status::implausible ||
           status == row_status::truncated;
}

// What a row says about one file. Past the status, only rows with a header
// count; duration_ms only for ok and truncated.
struct file_row {
    row_status status = row_status::open_failed;
    audio_header header;
    comment_text comment;
    header_problems problems;
    bool truncated = false;  // shorter than the comment and data announced
    exact_count duration_ms;
    std::optional<std::uint64_t> file_size;
    int error = 0;  // the errno of a failed open or read
    // A bit for each field whose house rule the row breaks, by rule_field
    // (house_rules.hpp); set only where rules are given.
    std::uint8_t unmet_rules = 0;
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
