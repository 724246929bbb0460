#pragma once

// A row of QEVR_scan's reader as one comparable text, for unit tests that
// compare the rows two ways of reading give. A target that includes this
// links the walk.

#include <string>

#include "walk/file_probe.hpp"

namespace qevr::testing {

inline std::string row_text(const walk::file_row& row) {
    const auto bit = [](bool set) { return set ? '1' : '0'; };
    const audio_header& h = row.header;
    return std::to_string(static_cast<int>(row.status)) + ' ' + std::string(h.format_name.view()) +
           ' ' + std::to_string(h.frequency) + ' ' + std::to_string(h.channels) + ' ' +
           std::to_string(h.data_length) + ' ' + std::to_string(h.comment_length) + ' ' +
           std::to_string(row.duration_ms.value) + (row.duration_ms.fits ? "" : "+") + ' ' +
           bit(row.problems.zero_data_length) + bit(row.problems.zero_frequency) +
           bit(row.problems.bad_channels) + bit(row.problems.bad_version) + ' ' +
           std::string(row.comment.view()) + ' ' +
           (row.file_size ? std::to_string(*row.file_size) : "-");
}

}  // namespace qevr::testing
