#pragma once

// Python.h first, as it asks: it sets macros the standard headers read.
#include <Python.h>

#include <string_view>

#include "row_objects.hpp"
#include "walk/file_row.hpp"
#include "walk/row_fields.hpp"

namespace qevr::python {

[[nodiscard]] inline PyObject* bytes_of(std::string_view value) {
    return PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// What a Row and the columns make alike of the visitor's fields: the
// objects of the fields that are not numbers, the same objects for the
// same values. Python's types replace the tables' texts: the path is the
// object made for it, the format a str, the comment bytes, b"" when a
// recognised header has none, and an error's name a str; a field with no
// value is None. `Sink` takes each object's reference with
// store(field, object), makes a comment's bytes with new_comment(text),
// and takes the numbers and the fields with no value itself.
template <typename Sink>
struct field_objects {
    row_factory& factory;
    PyObject* path;  // taken by the path field
    const walk::file_row& source;
    bool failed = false;

    void text(walk::field id, std::string_view value) {
        if (id == walk::field::path) {
            put(id, path);
        } else if (id == walk::field::format) {
            put(id, Py_XNewRef(factory.format_name(source.header)));
        } else if (value.empty()) {
            put(id, Py_XNewRef(factory.empty_comment()));
        } else {
            put(id, sink().new_comment(value));
        }
    }
    void word(walk::field id, std::string_view value) {
        if (id == walk::field::status) {
            put(id, Py_XNewRef(factory.status(source.status)));
        } else {
            // Few rows fail, so their names are made as they come.
            put(id,
                PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
        }
    }
    void problems(walk::field id, const walk::file_row& of) {
        put(id, Py_XNewRef(factory.problems(of)));
    }

    // An object that could not be made fails the row and leaves None in
    // its place, so that every slot holds a reference.
    void put(walk::field id, PyObject* value) {
        failed = failed || value == nullptr;
        sink().store(id, value != nullptr ? value : Py_NewRef(Py_None));
    }

private:
    Sink& sink() { return static_cast<Sink&>(*this); }
};

}  // namespace qevr::python
