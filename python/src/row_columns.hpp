#pragma once

// pybind11 includes Python.h, which must come before the standard headers.
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "row_objects.hpp"
#include "walk/file_row.hpp"
#include "walk/row_fields.hpp"

namespace qevr::python {

// The rows of a scan as columns, one more face of the rows fed by the
// walk's field visitor: the numbers in plain 64-bit arrays with a mask of
// the rows where the field is None, the other fields as the objects a Row
// holds (the recurring ones shared, as row_factory makes them). No Row is
// made; the columns become NumPy arrays once the scan is over.
class row_columns {
public:
    explicit row_columns(row_factory& factory) : factory_(factory) {}
    row_columns(const row_columns&) = delete;
    row_columns& operator=(const row_columns&) = delete;
    ~row_columns();

    // Adds `row`, shown under `path`, whose reference it takes. False with
    // the Python error set when memory runs out. Needs the GIL.
    [[nodiscard]] bool add(PyObject* path, const walk::file_row& row);

    // The columns in the order of the fields: an object array for each of
    // the texts, and a pair of arrays, the uint64 values and the bool mask
    // that is true where the field is None, for each number. Needs NumPy
    // (ImportError without it), and takes every object the columns held:
    // they are empty after.
    [[nodiscard]] pybind11::tuple take_arrays();

    [[nodiscard]] std::size_t size() const { return rows_; }

    // The fields held as numbers; the others are held as objects.
    static constexpr std::array number_fields{
        walk::field::frequency, walk::field::channels,       walk::field::data_length,
        walk::field::file_size, walk::field::comment_length, walk::field::duration_ms};
    static constexpr std::size_t object_fields = walk::field_names.size() - number_fields.size();

private:
    friend struct column_fields;

    row_factory& factory_;
    std::size_t rows_ = 0;
    std::array<std::vector<PyObject*>, object_fields> objects_;
    std::array<std::vector<std::uint64_t>, number_fields.size()> values_;
    std::array<std::vector<std::uint8_t>, number_fields.size()> missing_;
    // The comment of the row before, for which the next row with the same
    // bytes takes the same object: files of one archive often share one.
    PyObject* last_comment_ = nullptr;
};

}  // namespace qevr::python
