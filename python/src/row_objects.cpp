#include "row_objects.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "field_objects.hpp"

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

// The visitor's fields as the items of a Row.
struct row_fields : field_objects<row_fields> {
    PyObject* row;

    void store(walk::field id, PyObject* value) {
        PyTuple_SET_ITEM(row, static_cast<Py_ssize_t>(walk::index_of(id)), value);
    }
    static PyObject* new_comment(std::string_view value) { return bytes_of(value); }
    void number(walk::field id, std::uint64_t value) {
        put(id, PyLong_FromUnsignedLongLong(value));
    }
    void none(walk::field id) { put(id, Py_NewRef(Py_None)); }
};

}  // namespace

row_factory::row_factory(PyObject* row_type)
    : row_type_(reinterpret_cast<PyTypeObject*>(Py_NewRef(row_type))) {
    for (std::size_t i = 0; i < statuses_.size(); ++i) {
        statuses_[i] = interned(walk::status_names[i]);
    }
    for (std::size_t bits = 0; bits < problem_tuples_.size(); ++bits) {
        PyObject* names = PyTuple_New(static_cast<Py_ssize_t>(std::popcount(bits)));
        Py_ssize_t next = 0;
        for (std::size_t i = 0; names != nullptr && i < walk::problem_names.size(); ++i) {
            if ((bits >> i & 1U) != 0) {
                PyTuple_SET_ITEM(names, next++, interned(walk::problem_names[i]));
            }
        }
        problem_tuples_[bits] = names;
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

PyObject* row_factory::problems(const walk::file_row& row) const {
    return problem_tuples_[problem_bits(row)];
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
    row_fields fields{{*this, path, row}, made};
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
