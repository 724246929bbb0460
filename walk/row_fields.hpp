#pragma once

// A row's fields, their names and the names of its statuses and problems:
// every face of a scan (the tool's tables, Python's rows and columns) takes
// a row's fields from for_each_field, each field with its id, so that which
// field holds what, and when a field has a value, is said here alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "file_row.hpp"

namespace qevr::walk {

// A row's fields in order: the tab-separated heading, the JSON keys and
// the fields of Python's rows. Fields are only ever added at the end, so
// that a script that reads them by position keeps working. Each field's
// value is its index in field_names.
enum class field : std::uint8_t {
    path,
    status,
    format,
    frequency,
    channels,
    data_length,
    file_size,
    comment_length,
    duration_ms,
    problems,
    comment,
    error
};

inline constexpr std::array<std::string_view, 12> field_names{
    "path",      "status",         "format",      "frequency", "channels", "data_length",
    "file_size", "comment_length", "duration_ms", "problems",  "comment",  "error"};

[[nodiscard]] constexpr std::size_t index_of(field id) {
    return static_cast<std::size_t>(id);
}

[[nodiscard]] constexpr std::string_view name_of(field id) {
    return field_names[index_of(id)];
}

static_assert(name_of(field::path) == "path" && name_of(field::error) == "error" &&
              index_of(field::error) + 1 == field_names.size());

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

// Hands the row's fields to `fields` in order, each with its id: text,
// one of the status words or an error's name (which need no escape),
// number, problems, or none where the field has no value. An empty text
// has none either.
template <typename Fields>
void for_each_field(std::string_view path, const file_row& row, Fields& fields) {
    fields.text(field::path, path);
    fields.word(field::status, status_names[static_cast<std::size_t>(row.status)]);
    const auto size = [&row, &fields] {
        if (row.file_size) {
            fields.number(field::file_size, *row.file_size);
        } else {
            fields.none(field::file_size);
        }
    };
    const auto error = [&row, &fields] {
        if (has_error(row.status) && row.error != 0) {
            fields.word(field::error, name_of_error(row.error).view());
        } else {
            fields.none(field::error);
        }
    };
    if (!has_header(row.status)) {
        // A file that was opened and measured has a size whatever it holds:
        // a zero beside not_recognised is an empty file.
        fields.none(field::format);
        fields.none(field::frequency);
        fields.none(field::channels);
        fields.none(field::data_length);
        size();
        fields.none(field::comment_length);
        fields.none(field::duration_ms);
        fields.none(field::problems);
        fields.none(field::comment);
        error();
        return;
    }
    const audio_header& header = row.header;
    fields.text(field::format, header.format_name.view());
    fields.number(field::frequency, header.frequency);
    fields.number(field::channels, header.channels);
    fields.number(field::data_length, header.data_length);
    size();
    fields.number(field::comment_length, header.comment_length);
    // A truncated file still declares its playing time; a playing time
    // beyond 2^64 - 1 ms has no exact value to give.
    if (row.status != row_status::implausible && row.duration_ms.fits) {
        fields.number(field::duration_ms, row.duration_ms.value);
    } else {
        fields.none(field::duration_ms);
    }
    fields.problems(field::problems, row);
    fields.text(field::comment, row.comment.view());
    error();
}

}  // namespace qevr::walk
