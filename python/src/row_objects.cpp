#include "row_objects.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qevr::python {
namespace {

// Row's fields, in its order.
enum field : Py_ssize_t {
    path_field,
    status_field,
    format_field,
    frequency_field,
    channels_field,
    data_length_field,
    file_size_field,
    comment_length_field,
    duration_field,
    problems_field,
    comment_field,
    field_count,
};

enum row_status : std::size_t {
    ok,
    implausible,
    truncated,
    open_failed,
    read_failed,
    not_recognised
};

constexpr std::array<std::string_view, 6> status_names{
    "ok", "implausible", "truncated", "open_failed", "read_failed", "not_recognised"};

// In the order a row lists them.
constexpr std::array<std::string_view, 5> problem_names{"zero_data_length", "zero_frequency",
                                                        "bad_channels", "bad_version", "truncated"};

row_status status_of(const file_inspection& verdict) {
    switch (verdict.status) {
    case header_status::open_failed:
        return open_failed;
    case header_status::read_failed:
        return read_failed;
    case header_status::not_recognised:
        return not_recognised;
    case header_status::ok:
        break;
    }
    if (verdict.problems.any()) {
        return implausible;
    }
    return verdict.truncated ? truncated : ok;
}

std::size_t problem_bits(const file_inspection& verdict) {
    const header_problems& p = verdict.problems;
    return (p.zero_data_length ? 1U : 0U) | (p.zero_frequency ? 2U : 0U) |
           (p.bad_channels ? 4U : 0U) | (p.bad_version ? 8U : 0U) | (verdict.truncated ? 16U : 0U);
}

PyObject* interned(std::string_view text) {
    return PyUnicode_InternFromString(std::string(text).c_str());
}

// Steals `value`; false when it is null (its maker failed).
bool put(PyObject* row, Py_ssize_t index, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    PyTuple_SET_ITEM(row, index, value);
    return true;
}

PyObject* number(std::uint64_t value) {
    return PyLong_FromUnsignedLongLong(value);
}

}  // namespace

row_factory::row_factory(PyObject* row_type)
    : row_type_(reinterpret_cast<PyTypeObject*>(Py_NewRef(row_type))) {
    for (std::size_t i = 0; i < statuses_.size(); ++i) {
        statuses_[i] = interned(status_names[i]);
    }
    for (std::size_t bits = 0; bits < problem_tuples_.size(); ++bits) {
        PyObject* names = PyTuple_New(static_cast<Py_ssize_t>(std::popcount(bits)));
        Py_ssize_t next = 0;
        for (std::size_t i = 0; names != nullptr && i < problem_names.size(); ++i) {
            if ((bits >> i & 1U) != 0) {
                PyTuple_SET_ITEM(names, next++, interned(problem_names[i]));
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

// ASCII with each other byte (the version byte may be any) kept as a lone
// surrogate, as os.fsdecode keeps the bytes of a name that is no UTF-8.
PyObject* row_factory::format_name(const audio_header& header) {
    PyObject*& slot =
        format_names_[(header.layout == header_layout::qevrpcm ? 256U : 0U) + header.version];
    if (slot == nullptr) {
        const std::string_view name = header.format_name.view();
        slot = PyUnicode_DecodeASCII(name.data(), static_cast<Py_ssize_t>(name.size()),
                                     "surrogateescape");
        if (slot == nullptr) {
            return nullptr;
        }
    }
    return Py_NewRef(slot);
}

PyObject* row_factory::make(PyObject* path, const file_inspection& verdict) {
    PyObject* const row = row_type_->tp_alloc(row_type_, field_count);
    if (row == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    const row_status status = status_of(verdict);
    bool made = put(row, path_field, path) && put(row, status_field, Py_XNewRef(statuses_[status]));
    // What a file holds, its size among it, is told only once its header is
    // recognised, as in QEVR_scan's rows.
    made = made &&
           put(row, file_size_field,
               verdict.status == header_status::ok && verdict.file_size ? number(*verdict.file_size)
                                                                        : Py_NewRef(Py_None));
    if (verdict.status != header_status::ok) {
        for (const field empty :
             {format_field, frequency_field, channels_field, data_length_field,
              comment_length_field, duration_field, problems_field, comment_field}) {
            PyTuple_SET_ITEM(row, empty, Py_NewRef(Py_None));
        }
    } else {
        const audio_header& header = verdict.header;
        const comment_text& comment = verdict.comment;
        // A playing time beyond 2^64 - 1 ms has no exact value to give.
        const bool timed = (status == ok || status == truncated) && verdict.time.milliseconds.fits;
        made = made && put(row, format_field, format_name(header)) &&
               put(row, frequency_field, number(header.frequency)) &&
               put(row, channels_field, number(header.channels)) &&
               put(row, data_length_field, number(header.data_length)) &&
               put(row, comment_length_field, number(header.comment_length)) &&
               put(row, duration_field,
                   timed ? number(verdict.time.milliseconds.value) : Py_NewRef(Py_None)) &&
               put(row, problems_field, Py_XNewRef(problem_tuples_[problem_bits(verdict)])) &&
               put(row, comment_field,
                   comment.size == 0
                       ? Py_XNewRef(empty_comment_)
                       : PyBytes_FromStringAndSize(comment.bytes.data(),
                                                   static_cast<Py_ssize_t>(comment.size)));
    }
    if (!made) {
        if (!PyErr_Occurred()) {
            PyErr_NoMemory();
        }
        Py_DECREF(row);
        return nullptr;
    }
    // A row of texts, numbers and tuples of texts takes part in no cycle,
    // so the cycle collector need not visit it, as it stops visiting such
    // plain tuples; a list of a million rows then costs it nothing. A path
    // of a subclass of str (an os.PathLike may give one) could refer back
    // to the row, and keeps it visited.
    if (path == Py_None || PyUnicode_CheckExact(path) || PyBytes_CheckExact(path)) {
        PyObject_GC_UnTrack(row);
    }
    return row;
}

}  // namespace qevr::python
