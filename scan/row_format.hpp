#pragma once

#include <string_view>

#include "output/output_buffer.hpp"
#include "walk/file_row.hpp"

namespace qevr::scan {

using walk::file_row;
using walk::row_status;

enum class output_form { tsv, json, csv };

// The line of field names of the tab- and comma-separated forms; JSON
// Lines have none.
void write_heading(output::output_buffer& out, output_form form);

// One line: the tab- or comma-separated fields (the latter ended by CR LF),
// or one JSON object with the same keys in the same order. A field with no
// value is empty, or null in JSON.
void write_row(output::output_buffer& out, output_form form, std::string_view path,
               const file_row& row);

}  // namespace qevr::scan
