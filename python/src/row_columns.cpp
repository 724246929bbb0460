/*
 * Stores scanned rows field by field in separate columns and later turns those columns into NumPy
 * arrays. add() runs the walk's field visitor over one row with a column_fields, whose running
 * position decides which column takes the next value. A field whose object could not be made still
 * adds an entry, so entry i of each column belongs to the same row. The object columns own their
 * references until take_arrays() passes them on; the destructor releases those still held.
 */
#include "row_columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace py = pybind11;

namespace qevr::python {
namespace {

// The field visitor's order, and the column of its kind each field fills:
// the path, status and format, then six numbers, then the problems,
// comment and error.
constexpr std::size_t first_number = 3;
constexpr std::size_t path_field = 0;
constexpr std::size_t status_field = 1;
constexpr std::size_t format_field = 2;
constexpr std::size_t comment_field = 10;
// The build stops when the walk's field order no longer fits these positions.
static_assert(walk::field_names[first_number] == "frequency");
static_assert(walk::field_names[first_number + row_columns::number_fields - 1] == "duration_ms");
static_assert(walk::field_names[comment_field] == "comment");

constexpr bool is_number(std::size_t field) {
    return field >= first_number && field < first_number + row_columns::number_fields;
}

// Skips the six number fields: path, status and format stay at 0 to 2, and the comment, field 10,
// lands in object column 4.
constexpr std::size_t object_column(std::size_t field) {
    return field < first_number ? field : field - row_columns::number_fields;
}

bool same_bytes(PyObject* bytes, std::string_view value) {
    return bytes != nullptr && static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)) == value.size() &&
           std::memcmp(PyBytes_AS_STRING(bytes), value.data(), value.size()) == 0;
}

}  // namespace

// The visitor's fields put in the columns, as row_fields puts them in a
// Row: the same objects for the same values.
struct column_fields {
    row_columns& columns;
    PyObject* path;  // taken by the first field
    const walk::file_row& source;
    std::size_t field = 0;
    bool failed = false;

    // Takes over the reference to `value`. A null marks the row as failed and None goes in its
    // place, so the columns stay equally long and the destructor can release entries without a
    // null check.
    void put(PyObject* value) {
        failed = failed || value == nullptr;
        columns.objects_[object_column(field++)].push_back(value != nullptr ? value
                                                                            : Py_NewRef(Py_None));
    }
    void text(std::string_view value) {
        if (field == path_field) {
            put(path);
        } else if (field == format_field) {
            put(Py_XNewRef(columns.factory_.format_name(source.header)));
        } else if (value.empty()) {
            put(Py_XNewRef(columns.factory_.empty_comment()));
        } else if (same_bytes(columns.last_comment_, value)) {
            put(Py_NewRef(columns.last_comment_));
        } else {
            PyObject* const comment =
                PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
            // The new object's one reference goes to the column through put(), so the cache takes
            // a second. If creation failed, the cache becomes null and same_bytes() matches
            // nothing on the next row.
            Py_XSETREF(columns.last_comment_, Py_XNewRef(comment));
            put(comment);
        }
    }
    void word(std::string_view value) {
        if (field == status_field) {
            put(Py_XNewRef(columns.factory_.status(source.status)));
        } else {
            put(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
        }
    }
    // Valid only at fields 3 to 8; field 8, the duration, goes to number column 5.
    void number(std::uint64_t value) {
        const std::size_t column = field++ - first_number;
        columns.values_[column].push_back(value);
        columns.missing_[column].push_back(0);
    }
    void none() {
        if (!is_number(field)) {
            put(Py_NewRef(Py_None));
            return;
        }
        const std::size_t column = field++ - first_number;
        // The 0 only holds the row's place; the mask entry tells it from a real zero.
        columns.values_[column].push_back(0);
        columns.missing_[column].push_back(1);
    }
    void problems(const walk::file_row& of) { put(Py_XNewRef(columns.factory_.problems(of))); }
};

row_columns::~row_columns() {
    for (const std::vector<PyObject*>& column : objects_) {
        for (PyObject* object : column) {
            Py_DECREF(object);
        }
    }
    Py_XDECREF(last_comment_);
}

bool row_columns::add(PyObject* path, const walk::file_row& row) {
    column_fields fields{*this, path, row};
    walk::for_each_field({}, row, fields);
    ++rows_;
    // A shared object the factory failed to make earlier arrives as null with no Python error
    // pending, so one is set here.
    if (fields.failed && PyErr_Occurred() == nullptr) {
        PyErr_NoMemory();
    }
    return !fields.failed;
}

namespace {

// The object array takes the references the column holds.
py::array object_array(std::vector<PyObject*>& column) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(column.size())};
    py::array array(py::dtype("O"), shape);
    auto** const slots = static_cast<PyObject**>(array.mutable_data());
    for (std::size_t i = 0; i < column.size(); ++i) {
        // NumPy leaves a new object array null, or None where it fills it.
        Py_XSETREF(slots[i], column[i]);
    }
    // The array owns the references now; dropping the pointers keeps the destructor from releasing
    // them again.
    column.clear();
    return array;
}

template <typename Value, typename Stored>
py::array_t<Value> number_array(const std::vector<Stored>& column) {
    static_assert(sizeof(Value) == sizeof(Stored));
    py::array_t<Value> array(static_cast<py::ssize_t>(column.size()));
    // The mask's bytes are only ever 0 or 1, so copied as they are they form valid bools.
    std::copy_n(column.data(), column.size(), reinterpret_cast<Stored*>(array.mutable_data()));
    return array;
}

}  // namespace

py::tuple row_columns::take_arrays() {
    py::tuple arrays(walk::field_names.size());
    for (std::size_t field = 0; field < walk::field_names.size(); ++field) {
        if (is_number(field)) {
            const std::size_t column = field - first_number;
            arrays[field] = py::make_tuple(number_array<std::uint64_t>(values_[column]),
                                           number_array<bool>(missing_[column]));
        } else {
            arrays[field] = object_array(objects_[object_column(field)]);
        }
    }
    return arrays;
}

}  // namespace qevr::python
