#pragma once

// What a scan says about one file, apart from how it was read
// (file_probe.hpp) and how its fields are handed on (row_fields.hpp).

#include <cstdint>
#include <optional>

#include "qevr/audio_header.hpp"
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
};

}  // namespace qevr::walk
