/*
 * Turns what the library found of a file into a row, for an open descriptor or for a name within
 * an open directory. Both ways go through row_from, which assigns a fresh row, so a reused one
 * keeps nothing of the file before.
 */
#include "file_probe.hpp"

namespace qevr::scan {
namespace {

row_status status_of(const file_inspection& inspection) {
    switch (inspection.status) {
    case header_status::ok:
        // Problems outrank truncation: a header with both is implausible, though row_from still
        // records that it was truncated.
        if (inspection.problems.any()) {
            return row_status::implausible;
        }
        return inspection.truncated ? row_status::truncated : row_status::ok;
    case header_status::open_failed:
        return row_status::open_failed;
    case header_status::not_recognised:
        return row_status::not_recognised;
    case header_status::read_failed:
        return row_status::read_failed;
    }
    return row_status::read_failed;
}

}  // namespace

file_row row_from(const file_inspection& inspection) {
    file_row row;
    row.status = status_of(inspection);
    row.file_size = inspection.file_size;
    // The size is kept whatever the status, but without a recognised header the other fields stay
    // at their defaults.
    if (inspection.status == header_status::ok) {
        row.header = inspection.header;
        row.comment = inspection.comment;
        row.problems = inspection.problems;
        row.truncated = inspection.truncated;
        row.duration_ms = inspection.time.milliseconds;
    }
    return row;
}

probe_result probe_file(int fd, file_row& row) {
    const file_inspection inspection = inspect_descriptor(fd, inspected_kinds::any);
    // Tested before the assignment, so a directory leaves the caller's row as it was.
    if (inspection.kind == file_kind::directory) {
        return probe_result::directory;
    }
    row = row_from(inspection);
    return probe_result::row;
}

void probe_walked_file(int dir_fd, const char* name, file_row& row) {
    row = row_from(inspect_at(dir_fd, name));
}

}  // namespace qevr::scan
