#include "row_objects.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qevr::python {
namespace {

PyObject* interned(std::string_view text) {
    return PyUnicode_InternFromString(std::string(text).c_str());
}

std::size_t problem_bits(const walk::file_row& row) {
    const auto flags = walk::problem_flags(row);
    std::size_t bits = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        bits |= flags[i] ? std::size_t{1} << i : 0U;
    }
    return bits;
}

// Where the visitor hands over the two texts that are not the comment,
// and the word that is the status rather than an error's name.
constexpr Py_ssize_t path_index = 0;
constexpr Py_ssize_t status_index = 1;
constexpr Py_ssize_t format_index = 2;
static_assert(walk::field_names[path_index] == "path");
static_assert(walk::field_names[status_index] == "status");
static_assert(walk::field_names[format_index] == "format");

// The visitor's fields as the items of a Row. Python's types replace the
// tables' texts: the path is the object made for it, the format a str,
// the comment bytes, b"" when a recognised header has none, and an error's
// name a str; a field with no value is None.
struct row_fields {
    row_factory& factory;
    PyObject* row;
    PyObject* path;  // taken by the first field
    const walk::file_row& source;
    Py_ssize_t index = 0;
    bool failed = false;

    void put(PyObject* value) {
        failed = failed || value == nullptr;
        PyTuple_SET_ITEM(row, index++, value != nullptr ? value : Py_NewRef(Py_None));
    }
    void text(std::string_view value) {
        if (index == path_index) {
            put(path);
        } else if (index == format_index) {
            put(Py_XNewRef(factory.format_name(source.header)));
        } else if (value.empty()) {
            put(Py_XNewRef(factory.empty_comment()));
        } else {
            put(PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
        }
    }
    void word(std::string_view value) {
        if (index == status_index) {
            put(Py_XNewRef(factory.status(source.status)));
        } else {
            // Few rows fail, so their names are made as they come.
            put(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
        }
    }
    void number(std::uint64_t value) { put(PyLong_FromUnsignedLongLong(value)); }
    void none() { put(Py_NewRef(Py_None)); }
    void problems(const walk::file_row& of) { put(Py_XNewRef(factory.problems(of))); }
};

}  // namespace

row_factory::row_factory(PyObject* row_type)
    : row_type_(reinterpret_cast<PyTypeObject*>(Py_NewRef(row_type))) {
    for (std::size_t i = 0; i < statuses_.size(); ++i) {
        statuses_[i] = interned(walk::status_names[i]);
    }
    empty_comment_ = PyBytes_FromStringAndSize(nullptr, 0);
}

row_factory::~row_factory() {
    for (PyObject* object : statuses_) {
        Py_XDECREF(object);
    }
    for (PyObject* object : problem_tuples_) {
        Py_XDECREF(object);
    }
    for (PyObject* object : format_names_) {
        Py_XDECREF(object);
    }
    Py_XDECREF(empty_comment_);
    Py_DECREF(reinterpret_cast<PyObject*>(row_type_));
}

PyObject* row_factory::status(walk::row_status status) const {
    return statuses_[static_cast<std::size_t>(status)];
}

// Made when first met: with the house rules' problems there are thousands
// of sets, and a scan meets few.
PyObject* row_factory::problems(const walk::file_row& row) {
    const std::size_t bits = problem_bits(row);
    PyObject*& slot = problem_tuples_[bits];
    if (slot == nullptr) {
        slot = PyTuple_New(static_cast<Py_ssize_t>(std::popcount(bits)));
        Py_ssize_t next = 0;
        for (std::size_t i = 0; slot != nullptr && i < walk::problem_names.size(); ++i) {
            if ((bits >> i & 1U) != 0) {
                PyTuple_SET_ITEM(slot, next++, interned(walk::problem_names[i]));
            }
        }
    }
    return slot;
}

// ASCII with each other byte (the version byte may be any) kept as a lone
// surrogate, as os.fsdecode keeps the bytes of a name that is no UTF-8.
PyObject* row_factory::format_name(const audio_header& header) {
    PyObject*& slot =
        format_names_[(header.layout == header_layout::qevrpcm ? 256U : 0U) + header.version];
    if (slot == nullptr) {
        const std::string_view name = header.format_name.view();
        slot = PyUnicode_DecodeASCII(name.data(), static_cast<Py_ssize_t>(name.size()),
                                     "surrogateescape");
    }
    return slot;
}

PyObject* row_factory::make(PyObject* path, const walk::file_row& row) {
    PyObject* const made =
        row_type_->tp_alloc(row_type_, static_cast<Py_ssize_t>(walk::field_names.size()));
    if (made == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    row_fields fields{*this, made, path, row};
    walk::for_each_field({}, row, fields);
    if (fields.failed) {
        if (PyErr_Occurred() == nullptr) {
            PyErr_NoMemory();
        }
        Py_DECREF(made);
        return nullptr;
    }
    // A row of texts, numbers and tuples of texts takes part in no cycle,
    // so the cycle collector need not visit it, as it stops visiting such
    // plain tuples; a list of a million rows then costs it nothing. A path
    // of a subclass of str (an os.PathLike may give one) could refer back
    // to the row, and keeps it visited.
    if (path == Py_None || PyUnicode_CheckExact(path) || PyBytes_CheckExact(path)) {
        PyObject_GC_UnTrack(made);
    }
    return made;
}

}  // namespace qevr::python
