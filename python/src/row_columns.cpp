#include "row_columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "field_objects.hpp"

namespace py = pybind11;

namespace qevr::python {
namespace {

// Where a field's values go: the column of its kind it fills, among the
// numbers' or among the objects'.
struct column_place {
    bool number = false;
    std::size_t column = 0;
};

constexpr std::array<column_place, walk::field_names.size()> column_places = [] {
    std::array<column_place, walk::field_names.size()> places{};
    for (std::size_t column = 0; column < row_columns::number_fields.size(); ++column) {
        places[walk::index_of(row_columns::number_fields[column])] = {true, column};
    }
    std::size_t objects = 0;
    for (column_place& place : places) {
        if (!place.number) {
            place.column = objects++;
        }
    }
    return places;
}();

constexpr column_place place_of(walk::field id) {
    return column_places[walk::index_of(id)];
}

bool same_bytes(PyObject* bytes, std::string_view value) {
    return bytes != nullptr && static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)) == value.size() &&
           std::memcmp(PyBytes_AS_STRING(bytes), value.data(), value.size()) == 0;
}

}  // namespace

// The visitor's fields put in the columns, as row_fields puts them in a
// Row: the same objects for the same values.
struct column_fields : field_objects<column_fields> {
    row_columns& columns;

    void store(walk::field id, PyObject* value) {
        columns.objects_[place_of(id).column].push_back(value);
    }
    PyObject* new_comment(std::string_view value) {
        if (same_bytes(columns.last_comment_, value)) {
            return Py_NewRef(columns.last_comment_);
        }
        PyObject* const comment = bytes_of(value);
        Py_XSETREF(columns.last_comment_, Py_XNewRef(comment));
        return comment;
    }
    void number(walk::field id, std::uint64_t value) {
        const std::size_t column = place_of(id).column;
        columns.values_[column].push_back(value);
        columns.missing_[column].push_back(0);
    }
    void none(walk::field id) {
        const column_place place = place_of(id);
        if (!place.number) {
            put(id, Py_NewRef(Py_None));
            return;
        }
        columns.values_[place.column].push_back(0);
        columns.missing_[place.column].push_back(1);
    }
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
    column_fields fields{{factory_, path, row}, *this};
    walk::for_each_field({}, row, fields);
    ++rows_;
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
    column.clear();
    return array;
}

template <typename Value, typename Stored>
py::array_t<Value> number_array(const std::vector<Stored>& column) {
    static_assert(sizeof(Value) == sizeof(Stored));
    py::array_t<Value> array(static_cast<py::ssize_t>(column.size()));
    std::copy_n(column.data(), column.size(), reinterpret_cast<Stored*>(array.mutable_data()));
    return array;
}

}  // namespace

py::tuple row_columns::take_arrays() {
    py::tuple arrays(walk::field_names.size());
    for (std::size_t field = 0; field < walk::field_names.size(); ++field) {
        const column_place place = column_places[field];
        if (place.number) {
            arrays[field] = py::make_tuple(number_array<std::uint64_t>(values_[place.column]),
                                           number_array<bool>(missing_[place.column]));
        } else {
            arrays[field] = object_array(objects_[place.column]);
        }
    }
    return arrays;
}

}  // namespace qevr::python
