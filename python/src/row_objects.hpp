#pragma once

// Python.h first, as it asks: it sets macros the standard headers read.
#include <Python.h>

#include <array>
#include <cstddef>

#include "walk/file_row.hpp"
#include "walk/row_fields.hpp"

namespace qevr::python {

// Makes the Row objects (qevr.Row, a named tuple) of a scan's rows: one
// more face of the rows, fed by the walk's field visitor. A scan makes one
// for every file, so the texts and tuples that recur (the statuses, the
// format names, the lists of problems) are made once and shared, and a row
// is filled in place rather than through Row's constructor.
class row_factory {
public:
    // `row_type` is qevr.Row; the factory keeps a reference to it.
    explicit row_factory(PyObject* row_type);
    row_factory(const row_factory&) = delete;
    row_factory& operator=(const row_factory&) = delete;
    ~row_factory();

    // A new Row for `row` shown under `path`, whose reference it takes
    // (Py_None for a row of bytes in memory). Null with the Python error
    // set when memory runs out. Needs the GIL.
    [[nodiscard]] PyObject* make(PyObject* path, const walk::file_row& row);

    // The shared objects a row is made of; null where one could not be made.
    [[nodiscard]] PyObject* status(walk::row_status status) const;
    [[nodiscard]] PyObject* problems(const walk::file_row& row) const;
    [[nodiscard]] PyObject* format_name(const audio_header& header);
    [[nodiscard]] PyObject* empty_comment() const { return empty_comment_; }

private:
    PyTypeObject* row_type_;
    std::array<PyObject*, walk::status_names.size()> statuses_{};
    // Indexed by the bits of the problem flags, the first the lowest.
    std::array<PyObject*, std::size_t{1} << walk::problem_names.size()> problem_tuples_{};
    // A format name follows from the layout and the version byte alone;
    // made when first met.
    std::array<PyObject*, std::size_t{2} * 256> format_names_{};
    PyObject* empty_comment_ = nullptr;
};

}  // namespace qevr::python
