#include "row_columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "field_objects.hpp"
#include "owned_object.hpp"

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
    if (left_behind()) {
        return;
    }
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

// A new array of `size` elements of NumPy's type `type`, made with NumPy's
// own calls: pybind11's array types hold references of their own while
// NumPy works, which a thread left behind at exit would drop unwound.
PyObject* new_array(int type, std::size_t size) {
    const py::detail::npy_api& numpy = py::detail::npy_api::get();
    PyObject* const descr = numpy.PyArray_DescrFromType_(type);
    if (descr == nullptr) {
        return nullptr;
    }
    const std::array<Py_intptr_t, 1> dimensions{static_cast<Py_intptr_t>(size)};
    // The descriptor's reference is taken, even on failure.
    return numpy.PyArray_NewFromDescr_(numpy.PyArray_Type_, descr, 1, dimensions.data(), nullptr,
                                       nullptr, 0, nullptr);
}

void* data_of(PyObject* array) {
    return py::detail::array_proxy(array)->data;
}

// The object array takes the references the column holds.
PyObject* object_array(std::vector<PyObject*>& column) {
    PyObject* const array = new_array(py::detail::npy_api::NPY_OBJECT_, column.size());
    if (array == nullptr) {
        return nullptr;
    }
    auto** const slots = static_cast<PyObject**>(data_of(array));
    for (std::size_t i = 0; i < column.size(); ++i) {
        // NumPy leaves a new object array null, or None where it fills it.
        Py_XSETREF(slots[i], column[i]);
    }
    column.clear();
    return array;
}

template <typename Stored>
PyObject* number_array(int type, const std::vector<Stored>& column) {
    PyObject* const array = new_array(type, column.size());
    if (array != nullptr) {
        std::copy_n(column.data(), column.size(), static_cast<Stored*>(data_of(array)));
    }
    return array;
}

// The values and the mask of a number column.
PyObject* number_pair(const std::vector<std::uint64_t>& values,
                      const std::vector<std::uint8_t>& missing) {
    static_assert(sizeof(bool) == sizeof(std::uint8_t));
    const owned_object value_array(number_array(py::detail::npy_api::NPY_UINT64_, values));
    if (value_array.get() == nullptr) {
        return nullptr;
    }
    const owned_object mask_array(number_array(py::detail::npy_api::NPY_BOOL_, missing));
    if (mask_array.get() == nullptr) {
        return nullptr;
    }
    return PyTuple_Pack(2, value_array.get(), mask_array.get());
}

}  // namespace

py::tuple row_columns::take_arrays() {
    owned_object arrays(PyTuple_New(static_cast<Py_ssize_t>(walk::field_names.size())));
    if (arrays.get() == nullptr) {
        throw py::error_already_set();
    }
    for (std::size_t field = 0; field < walk::field_names.size(); ++field) {
        const column_place place = column_places[field];
        PyObject* const array = place.number
                                    ? number_pair(values_[place.column], missing_[place.column])
                                    : object_array(objects_[place.column]);
        if (array == nullptr) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(arrays.get(), static_cast<Py_ssize_t>(field), array);
    }
    return py::reinterpret_steal<py::tuple>(arrays.release());
}

}  // namespace qevr::python
