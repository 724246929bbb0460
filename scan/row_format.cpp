#include "row_format.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "field_escape.hpp"
#include "walk/row_fields.hpp"

namespace qevr::scan {
namespace {

using walk::field;
using walk::problem_flags;

void put_escaped(output::output_buffer& out, std::string_view value, text_form form) {
    for_each_escaped_piece(value, form, [&out](std::string_view piece) { put(out, piece); });
}

// The names of the row's problems, comma-separated; in JSON each quoted.
// Nothing at all when there are none.
void put_problem_names(output::output_buffer& out, const file_row& row, std::string_view quote) {
    const auto flags = problem_flags(row);
    bool first = true;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            put(out, first ? quote : std::string_view(quote.empty() ? "," : "\",\""));
            put(out, walk::problem_names[i]);
            first = false;
        }
    }
    if (!first) {
        put(out, quote);
    }
}

// Fields one after another with `separator` between them: what the
// tab-separated and the comma-separated forms share.
template <char separator>
struct separated_fields {
    output::output_buffer& out;

    // A row starts with its path.
    void next(field id) {
        if (id != field::path) {
            put(out, separator);
        }
    }
    void none(field id) { next(id); }
    void word(field id, std::string_view value) {
        next(id);
        put(out, value);
    }
    void number(field id, std::uint64_t value) {
        next(id);
        put_number(out, value);
    }
};

struct tsv_fields : separated_fields<'\t'> {
    void text(field id, std::string_view value) {
        next(id);
        put_escaped(out, value, text_form::tsv);
    }
    void problems(field id, const file_row& row) {
        next(id);
        put_problem_names(out, row, "");
    }
};

// A spreadsheet runs a cell that starts with one of these as a formula,
// and paths and comments come from outside.
bool starts_a_formula(std::string_view value) {
    return !value.empty() && std::string_view("=+-@").find(value.front()) != std::string_view::npos;
}

// RFC 4180, over the tab-separated form's text with the bytes that are not
// UTF-8 escaped too, so that a reader's default decoding takes every field:
// its escapes already keep a row on one line, so only the comma, the double
// quote and the spaces a reader might trim call for quotes. A field that
// would start a formula gets a leading apostrophe inside its quotes.
struct csv_fields : separated_fields<','> {
    void text(field id, std::string_view value) {
        next(id);
        if (value.empty()) {
            return;
        }
        // The escapes hold none of these bytes, so the raw text tells.
        const bool formula = starts_a_formula(value);
        const bool quoted = formula || value.find_first_of(",\"") != std::string_view::npos ||
                            value.front() == ' ' || value.back() == ' ';
        if (!quoted) {
            put_escaped(out, value, text_form::csv);
            return;
        }
        put(out, formula ? "\"'" : "\"");
        for_each_escaped_piece(value, text_form::csv, [this](std::string_view piece) {
            for (std::size_t quote = piece.find('"'); quote != std::string_view::npos;
                 quote = piece.find('"')) {
                put(out, piece.substr(0, quote + 1));
                put(out, '"');
                piece.remove_prefix(quote + 1);
            }
            put(out, piece);
        });
        put(out, '"');
    }
    void problems(field id, const file_row& row) {
        next(id);
        const auto flags = problem_flags(row);
        const bool several = std::count(flags.begin(), flags.end(), true) > 1;
        put(out, several ? "\"" : "");
        put_problem_names(out, row, "");
        put(out, several ? "\"" : "");
    }
};

struct json_fields {
    output::output_buffer& out;

    // A row starts with its path.
    void key(field id) {
        put(out, id == field::path ? "{\"" : ",\"");
        put(out, walk::name_of(id));
        put(out, "\":");
    }
    void none(field id) {
        key(id);
        put(out, "null");
    }
    void text(field id, std::string_view value) {
        key(id);
        if (value.empty()) {
            put(out, "null");
        } else if (is_valid_utf8(value)) {
            put(out, '"');
            put_escaped(out, value, text_form::json);
            put(out, '"');
        } else {
            put_byte_values(value);
        }
    }
    void word(field id, std::string_view value) {
        key(id);
        put(out, '"');
        put(out, value);
        put(out, '"');
    }
    void number(field id, std::uint64_t value) {
        key(id);
        put_number(out, value);
    }
    // An array on every row with a header, empty when it has no problem,
    // so that `.problems[]` works on any such row.
    void problems(field id, const file_row& row) {
        key(id);
        put(out, '[');
        put_problem_names(out, row, "\"");
        put(out, ']');
    }

private:
    void put_byte_values(std::string_view value) {
        put(out, '[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                put(out, ',');
            }
            put_number(out, static_cast<unsigned char>(value[i]));
        }
        put(out, ']');
    }
};

}  // namespace

void write_heading(output::output_buffer& out, output_form form) {
    if (form == output_form::json) {
        return;
    }
    const std::string_view separator = form == output_form::csv ? "," : "\t";
    for (std::size_t i = 0; i < walk::field_names.size(); ++i) {
        put(out, i == 0 ? "" : separator);
        put(out, walk::field_names[i]);
    }
    put(out, form == output_form::csv ? "\r\n" : "\n");
}

void write_row(output::output_buffer& out, output_form form, std::string_view path,
               const file_row& row) {
    switch (form) {
    case output_form::json: {
        json_fields fields{out};
        walk::for_each_field(path, row, fields);
        put(out, "}\n");
        return;
    }
    case output_form::csv: {
        csv_fields fields{{out}};
        walk::for_each_field(path, row, fields);
        put(out, "\r\n");
        return;
    }
    case output_form::tsv:
        break;
    }
    tsv_fields fields{{out}};
    walk::for_each_field(path, row, fields);
    put(out, '\n');
}

}  // namespace qevr::scan
