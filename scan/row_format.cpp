#include "row_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "field_escape.hpp"
#include "scan_texts.hpp"

namespace qevr::scan {
namespace {

enum class field_kind { empty, number, text, problems };

struct field_value {
    field_kind kind = field_kind::empty;
    std::uint64_t number = 0;
    std::string_view text;
    header_problems problems;
};

using row_fields = std::array<field_value, texts::field_names.size()>;

field_value number(std::uint64_t value) {
    field_value field;
    field.kind = field_kind::number;
    field.number = value;
    return field;
}

// An empty text is no value: empty in both forms, null in JSON.
field_value text(std::string_view value) {
    field_value field;
    field.kind = value.empty() ? field_kind::empty : field_kind::text;
    field.text = value;
    return field;
}

field_value problems(const header_problems& value) {
    field_value field;
    field.kind = field_kind::problems;
    field.problems = value;
    return field;
}

row_fields fields_of(std::string_view path, const file_row& row) {
    row_fields fields;
    fields[0] = text(path);
    fields[1] = text(texts::status_names[static_cast<std::size_t>(row.status)]);
    if (row.status != row_status::ok && row.status != row_status::implausible) {
        return fields;
    }
    const audio_header& header = row.header;
    fields[2] = text(header.format_name.view());
    fields[3] = number(header.frequency);
    fields[4] = number(header.channels);
    fields[5] = number(header.data_length);
    fields[6] = number(header.comment_length);
    // A playing time beyond 2^64 - 1 ms has no exact value to write.
    if (row.status == row_status::ok && row.duration_ms.fits) {
        fields[7] = number(row.duration_ms.value);
    }
    if (row.status == row_status::implausible) {
        fields[8] = problems(row.problems);
    }
    fields[9] = text(row.comment.view());
    return fields;
}

std::array<bool, texts::problem_names.size()> problem_flags(const header_problems& problems) {
    return {problems.zero_data_length, problems.zero_frequency, problems.bad_channels,
            problems.bad_version};
}

void put_escaped(scan_output& out, std::string_view value, text_form form) {
    for_each_escaped_piece(value, form, [&out](std::string_view piece) { put(out, piece); });
}

void put_problems(scan_output& out, const header_problems& problems, output_form form) {
    const auto flags = problem_flags(problems);
    const bool json = form == output_form::json;
    put(out, json ? "[" : "");
    bool first = true;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) {
            continue;
        }
        put(out, first ? "" : ",");
        put(out, json ? "\"" : "");
        put(out, texts::problem_names[i]);
        put(out, json ? "\"" : "");
        first = false;
    }
    put(out, json ? "]" : "");
}

void put_json_text(scan_output& out, std::string_view value) {
    if (is_valid_utf8(value)) {
        put(out, "\"");
        put_escaped(out, value, text_form::json);
        put(out, "\"");
        return;
    }
    put(out, "[");
    for (std::size_t i = 0; i < value.size(); ++i) {
        put(out, i == 0 ? "" : ",");
        put_number(out, static_cast<unsigned char>(value[i]));
    }
    put(out, "]");
}

void put_tsv_field(scan_output& out, const field_value& field) {
    switch (field.kind) {
    case field_kind::empty:
        break;
    case field_kind::number:
        put_number(out, field.number);
        break;
    case field_kind::text:
        put_escaped(out, field.text, text_form::tsv);
        break;
    case field_kind::problems:
        put_problems(out, field.problems, output_form::tsv);
        break;
    }
}

void put_json_field(scan_output& out, const field_value& field) {
    switch (field.kind) {
    case field_kind::empty:
        put(out, "null");
        break;
    case field_kind::number:
        put_number(out, field.number);
        break;
    case field_kind::text:
        put_json_text(out, field.text);
        break;
    case field_kind::problems:
        put_problems(out, field.problems, output_form::json);
        break;
    }
}

}  // namespace

void write_heading(scan_output& out, output_form form) {
    if (form == output_form::json) {
        return;
    }
    for (std::size_t i = 0; i < texts::field_names.size(); ++i) {
        put(out, i == 0 ? "" : "\t");
        put(out, texts::field_names[i]);
    }
    put(out, "\n");
}

void write_row(scan_output& out, output_form form, std::string_view path, const file_row& row) {
    const row_fields fields = fields_of(path, row);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (form == output_form::json) {
            put(out, i == 0 ? "{\"" : ",\"");
            put(out, texts::field_names[i]);
            put(out, "\":");
            put_json_field(out, fields[i]);
        } else {
            put(out, i == 0 ? "" : "\t");
            put_tsv_field(out, fields[i]);
        }
    }
    put(out, form == output_form::json ? "}\n" : "\n");
}

}  // namespace qevr::scan
