#pragma once

// A row's fields, their names and the names of its statuses and problems:
// every face of a scan (the tool's tables, Python's rows) hands a row's
// fields on through for_each_field, so that which field holds what, and
// when a field has a value, is said here alone.

#include <array>
#include <cstddef>
#include <string_view>

#include "file_probe.hpp"

namespace qevr::walk {

// The row's fields in order: the tab-separated heading, the JSON keys and
// the fields of Python's rows.
inline constexpr std::array<std::string_view, 11> field_names{
    "path",      "status",         "format",      "frequency", "channels", "data_length",
    "file_size", "comment_length", "duration_ms", "problems",  "comment"};

// Indexed by row_status.
inline constexpr std::array<std::string_view, 7> status_names{
    "ok",          "implausible", "open_failed", "not_recognised",
    "read_failed", "truncated",   "list_failed"};

// In the order the problems field lists them: the plausibility rules, then
// the file's length.
inline constexpr std::array<std::string_view, 5> problem_names{
    "zero_data_length", "zero_frequency", "bad_channels", "bad_version", "truncated"};

// Indexed by problem_names.
[[nodiscard]] inline std::array<bool, problem_names.size()> problem_flags(const file_row& row) {
    const header_problems& problems = row.problems;
    return {problems.zero_data_length, problems.zero_frequency, problems.bad_channels,
            problems.bad_version, row.truncated};
}

// Hands the row's fields to `fields` in order: text, one of the status
// words (which needs no escape), number, problems, or none where the field
// has no value. An empty text has none either.
template <typename Fields>
void for_each_field(std::string_view path, const file_row& row, Fields& fields) {
    fields.text(path);
    fields.word(status_names[static_cast<std::size_t>(row.status)]);
    if (!has_header(row.status)) {
        for (std::size_t i = 2; i < field_names.size(); ++i) {
            fields.none();
        }
        return;
    }
    const audio_header& header = row.header;
    fields.text(header.format_name.view());
    fields.number(header.frequency);
    fields.number(header.channels);
    fields.number(header.data_length);
    if (row.file_size) {
        fields.number(*row.file_size);
    } else {
        fields.none();
    }
    fields.number(header.comment_length);
    // A truncated file still declares its playing time; a playing time
    // beyond 2^64 - 1 ms has no exact value to give.
    if (row.status != row_status::implausible && row.duration_ms.fits) {
        fields.number(row.duration_ms.value);
    } else {
        fields.none();
    }
    fields.problems(row);
    fields.text(row.comment.view());
}

}  // namespace qevr::walk
