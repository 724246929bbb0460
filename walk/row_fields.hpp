#pragma once

// A row's fields, their names and the names of its statuses and problems:
// every face of a scan (the tool's tables, Python's rows) hands a row's
// fields on through for_each_field, so that which field holds what, and
// when a field has a value, is said here alone.

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "file_probe.hpp"
#include "house_rules.hpp"

namespace qevr::walk {

// The row's fields in order: the tab-separated heading, the JSON keys and
// the fields of Python's rows. Fields are only ever added at the end, so
// that a script that reads them by position keeps working.
inline constexpr std::array<std::string_view, 12> field_names{
    "path",      "status",         "format",      "frequency", "channels", "data_length",
    "file_size", "comment_length", "duration_ms", "problems",  "comment",  "error"};

inline constexpr std::size_t file_size_index = 6;
inline constexpr std::size_t error_index = 11;
static_assert(field_names[file_size_index] == "file_size");
static_assert(field_names[error_index] == "error" && error_index + 1 == field_names.size());

// Indexed by row_status.
inline constexpr std::array<std::string_view, 7> status_names{
    "ok",          "implausible", "open_failed", "not_recognised",
    "read_failed", "truncated",   "list_failed"};

// In the order the problems field lists them: the plausibility rules, the
// file's length, then the house rules the row breaks, by their fields.
inline constexpr std::array<std::string_view, 13> problem_names{"zero_data_length",
                                                                "zero_frequency",
                                                                "bad_channels",
                                                                "bad_version",
                                                                "truncated",
                                                                "expected_format",
                                                                "expected_frequency",
                                                                "expected_channels",
                                                                "expected_data_length",
                                                                "expected_file_size",
                                                                "expected_comment_length",
                                                                "expected_duration",
                                                                "expected_comment"};
inline constexpr std::size_t first_house_rule_problem = 5;

// Each house rule's problem is "expected_" and its field's name.
[[nodiscard]] constexpr bool house_rule_problems_named_by_field() {
    for (std::size_t i = 0; i < rule_field_names.size(); ++i) {
        const std::string_view name = problem_names[first_house_rule_problem + i];
        if (!name.starts_with("expected_") || name.substr(9) != rule_field_names[i]) {
            return false;
        }
    }
    return first_house_rule_problem + rule_field_names.size() == problem_names.size();
}
static_assert(house_rule_problems_named_by_field());

// Indexed by problem_names.
[[nodiscard]] inline std::array<bool, problem_names.size()> problem_flags(const file_row& row) {
    const header_problems& problems = row.problems;
    std::array<bool, problem_names.size()> flags{problems.zero_data_length, problems.zero_frequency,
                                                 problems.bad_channels, problems.bad_version,
                                                 row.truncated};
    for (std::size_t i = 0; i < rule_field_names.size(); ++i) {
        flags[first_house_rule_problem + i] = (row.unmet_rules >> i & 1U) != 0;
    }
    return flags;
}

// The symbolic name of an errno value, such as "ENOENT": letters, digits
// and underscores alone, so that it needs no escape in any form. A value
// the C library has no name for is "E" and its decimal digits ("E4242"),
// which no name of the C library's is.
struct error_name {
    std::array<char, 24> chars{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {chars.data(), size}; }
};

// strerrorname_np is glibc's (2.32 on), which <cstring> declares in the
// global namespace.
[[nodiscard]] inline error_name name_of_error(int error) {
    error_name name;
    if (const char* known = ::strerrorname_np(error)) {
        const std::string_view text(known);
        name.size = text.copy(name.chars.data(), name.chars.size());
        return name;
    }
    name.chars[name.size++] = 'E';
    // errno values are positive.
    auto value = static_cast<unsigned>(error);
    std::array<char, 12> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        name.chars[name.size++] = digits[--count];
    }
    return name;
}

// The rows that say why a file failed: the others have no error.
[[nodiscard]] constexpr bool has_error(row_status status) {
    return status == row_status::open_failed || status == row_status::read_failed ||
           status == row_status::list_failed;
}

// Hands the row's fields to `fields` in order: text, one of the status
// words or an error's name (which need no escape), number, problems, or
// none where the field has no value. An empty text has none either.
template <typename Fields>
void for_each_field(std::string_view path, const file_row& row, Fields& fields) {
    fields.text(path);
    fields.word(status_names[static_cast<std::size_t>(row.status)]);
    const auto size = [&row, &fields] {
        if (row.file_size) {
            fields.number(*row.file_size);
        } else {
            fields.none();
        }
    };
    const auto error = [&row, &fields] {
        if (has_error(row.status) && row.error != 0) {
            fields.word(name_of_error(row.error).view());
        } else {
            fields.none();
        }
    };
    if (!has_header(row.status)) {
        // A file that was opened and measured has a size whatever it holds:
        // a zero beside not_recognised is an empty file.
        for (std::size_t i = 2; i < file_size_index; ++i) {
            fields.none();
        }
        size();
        for (std::size_t i = file_size_index + 1; i < error_index; ++i) {
            fields.none();
        }
        error();
        return;
    }
    const audio_header& header = row.header;
    fields.text(header.format_name.view());
    fields.number(header.frequency);
    fields.number(header.channels);
    fields.number(header.data_length);
    size();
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
    error();
}

}  // namespace qevr::walk
