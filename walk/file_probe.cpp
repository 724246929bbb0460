#include "file_probe.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "call_retry.hpp"

namespace qevr::walk {
namespace {

row_status status_of(const file_inspection& inspection) {
    switch (inspection.status) {
    case header_status::ok:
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

bool is_list(int fd, const file_identity& list) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == list.device && status.st_ino == list.inode;
}

}  // namespace

void fill_row(const file_inspection& inspection, file_row& row) {
    row.status = status_of(inspection);
    row.file_size = inspection.file_size;
    row.error = inspection.error;
    row.header = inspection.header;
    row.comment = inspection.comment;
    row.problems = inspection.problems;
    row.truncated = inspection.truncated;
    row.duration_ms = inspection.time.milliseconds;
}

probe_result probe_file(int fd, file_row& row, const std::optional<file_identity>& list,
                        const wait_stop& waits) {
    // Whether a file is the list can wait until it proves not to be regular,
    // so that a regular file still costs one fstat.
    file_inspection inspection =
        inspect_descriptor(fd, list ? inspected_kinds::regular_only : inspected_kinds::any, waits);
    if (inspection.kind == file_kind::directory) {
        return probe_result::directory;
    }
    if (list && inspection.kind == file_kind::other) {
        if (is_list(fd, *list)) {
            // Busy being read as the list: its bytes are the paths to come.
            row = file_row{};
            row.error = EBUSY;
            return probe_result::row;
        }
        inspection = inspect_descriptor(fd, inspected_kinds::any, waits);
    }
    fill_row(inspection, row);
    return probe_result::row;
}

probe_result take_walked_file(const file_inspection& inspection, file_row& row) {
    // ELOOP: a link now, ENXIO: a socket or a device with no driver. Either,
    // like anything else that is no longer a regular file, is what the walk
    // would have skipped had the listing been read a moment later.
    const bool replaced = inspection.status == header_status::open_failed
                              ? inspection.error == ELOOP || inspection.error == ENXIO
                              : inspection.status == header_status::not_recognised &&
                                    inspection.kind != file_kind::regular;
    if (replaced) {
        return probe_result::skipped;
    }
    fill_row(inspection, row);
    return probe_result::row;
}

// An open refused for the moment is made again, as the io_uring engine
// makes one its ring could not with this call: both engines give a file
// the same row.
probe_result probe_walked_file(int dir_fd, const char* name, file_row& row) {
    call_retry refused;
    file_inspection inspection = inspect_at(dir_fd, name);
    while (inspection.status == header_status::open_failed &&
           open_refused_for_now(inspection.error) && refused.again()) {
        inspection = inspect_at(dir_fd, name);
    }
    return take_walked_file(inspection, row);
}

}  // namespace qevr::walk
