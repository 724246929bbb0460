#pragma once

#include "qevr/audio_header.hpp"
#include "qevr/header_check.hpp"

namespace qevr::scan {

enum class row_status { ok, implausible, open_failed, not_recognised };

// What a row says about one file. For open_failed and not_recognised only
// the status counts; duration_ms only for ok.
struct file_row {
    row_status status = row_status::open_failed;
    audio_header header;
    comment_text comment;
    header_problems problems;
    exact_count duration_ms;
};

enum class probe_result { row, directory };

// Reads the header and comment of the open file `fd` into `row`, reading
// what QEVR_info's reader reads: for a regular file one read of at most the
// longest header and comment, further reads only while a pipe delivers the
// header or comment in pieces, and the file's size only for ADPCM. Returns
// directory, with `row` untouched, when `fd` is a directory. The caller
// closes `fd`.
probe_result probe_file(int fd, file_row& row);

// Opens the file `name` met in a walk of the directory open as `dir_fd`,
// probes it into `row` and closes it. It follows no link and does not wait
// on a FIFO that replaced the file since the listing; a directory that did
// is not recognised.
void probe_walked_file(int dir_fd, const char* name, file_row& row);

}  // namespace qevr::scan
