// The extension module qevr._qevr: the verdicts of the qevr_header library
// as qevr.Row objects. Per-file troubles are rows; only arguments that are
// of no use raise (TypeError, ValueError).

// pybind11 includes Python.h, which must come before the standard headers.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_verdict.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/version.hpp"
#include "row_objects.hpp"
#include "tree_walk.hpp"

namespace py = pybind11;

namespace qevr::python {
namespace {

// Made at import and kept for the interpreter's life: its objects are
// shared by every row, and nothing would be gained by freeing them while
// the interpreter shuts down.
row_factory* factory = nullptr;

// Rows read per batch: enough that waking the reading threads and taking
// the GIL back are a small share of a batch's time, few enough that rows
// come soon after their files are read.
constexpr std::size_t batch_size = 256;

py::object made(PyObject* row) {
    if (row == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(row);
}

// A path as the caller gave it (str or bytes, through os.fspath) and its
// bytes as the system takes them.
struct given_path {
    py::object shown;
    std::string encoded;
};

given_path given_from(py::handle object) {
    PyObject* const shown = PyOS_FSPath(object.ptr());  // TypeError for anything else
    if (shown == nullptr) {
        throw py::error_already_set();
    }
    given_path given{py::reinterpret_steal<py::object>(shown), {}};
    if (PyBytes_Check(shown)) {
        given.encoded.assign(PyBytes_AS_STRING(shown),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(shown)));
    } else {
        // UnicodeEncodeError, a ValueError, for a text no file name can hold.
        PyObject* const encoded = PyUnicode_EncodeFSDefault(shown);
        if (encoded == nullptr) {
            throw py::error_already_set();
        }
        given.encoded.assign(PyBytes_AS_STRING(encoded),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
    }
    if (given.encoded.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in path");
    }
    return given;
}

// A name or path of a walk in the type of the path given: bytes for bytes,
// otherwise decoded as os.fsdecode decodes it.
PyObject* path_object(std::string_view bytes, bool as_bytes) {
    const auto size = static_cast<Py_ssize_t>(bytes.size());
    return as_bytes ? PyBytes_FromStringAndSize(bytes.data(), size)
                    : PyUnicode_DecodeFSDefaultAndSize(bytes.data(), size);
}

py::object inspect(py::handle path) {
    given_path given = given_from(path);
    file_inspection verdict;
    {
        const py::gil_scoped_release unlocked;
        verdict = inspect_path(given.encoded.c_str());
    }
    return made(factory->make(given.shown.release().ptr(), verdict));
}

std::optional<std::uint64_t> stream_size_from(py::handle size) {
    if (size.is_none()) {
        return std::nullopt;
    }
    PyObject* const index = PyNumber_Index(size.ptr());  // TypeError for a float or a text
    if (index == nullptr) {
        throw py::error_already_set();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        throw py::value_error("stream_size must be None or from 0 to 2**64 - 1");
    }
    return value;
}

// Reads the caller's buffer where it lies: an mmap of a huge file costs no
// more than a bytes object of its first bytes.
py::object decode(py::handle data, py::handle stream_size) {
    const std::optional<std::uint64_t> size = stream_size_from(stream_size);
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
        // A buffer with gaps, such as memoryview(b)[::2], has no one block
        // to decode.
        if (PyErr_ExceptionMatches(PyExc_BufferError) != 0) {
            PyErr_Clear();
            throw py::value_error("data must be one contiguous block of bytes");
        }
        throw py::error_already_set();  // TypeError: no buffer at all
    }
    const file_inspection verdict =
        inspect_memory(view.buf, static_cast<std::size_t>(view.len), size);
    PyBuffer_Release(&view);
    return made(factory->make(Py_NewRef(Py_None), verdict));
}

// What qevr.scan iterates over: the walk of the given paths, a batch of
// rows at a time, read with the GIL released.
class scanner {
public:
    scanner(const py::tuple& paths, py::object keep) : keep_(std::move(keep)) {
        std::vector<std::string> roots;
        for (const py::handle path : paths) {
            given_.push_back(given_from(path));
            roots.push_back(given_.back().encoded);
        }
        name_filter filter;
        if (!keep_.is_none()) {
            filter = [this](std::size_t root, std::span<const std::string_view> names,
                            std::vector<char>& keep_flags) { choose(root, names, keep_flags); };
        }
        walk_ = std::make_unique<tree_walk>(std::move(roots), std::move(filter));
    }

    py::list next_batch() {
        if (!walk_) {
            return py::list();
        }
        {
            const py::gil_scoped_release unlocked;
            walk_->next(batch_, batch_size);
        }
        py::list rows(batch_.size());
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            const scanned_row& row = batch_[i];
            PyObject* const path = row.walked ? path_object(row.path, as_bytes(row.root))
                                              : Py_NewRef(given_[row.root].shown.ptr());
            if (path == nullptr) {
                throw py::error_already_set();
            }
            PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i),
                            made(factory->make(path, row.verdict)).release().ptr());
        }
        return rows;
    }

    // Closes the folders held open and stops the reading threads.
    void close() { walk_.reset(); }

private:
    [[nodiscard]] bool as_bytes(std::size_t root) const {
        return PyBytes_Check(given_[root].shown.ptr()) != 0;
    }

    // Called by the walk with the GIL released, for one folder's files.
    void choose(std::size_t root, std::span<const std::string_view> names,
                std::vector<char>& keep_flags) {
        const py::gil_scoped_acquire locked;
        py::list objects(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            PyObject* const name = path_object(names[i], as_bytes(root));
            if (name == nullptr) {
                throw py::error_already_set();
            }
            PyList_SET_ITEM(objects.ptr(), static_cast<Py_ssize_t>(i), name);
        }
        std::size_t i = 0;
        for (const py::handle verdict : keep_(objects)) {
            if (i < keep_flags.size()) {
                keep_flags[i++] = verdict.cast<bool>() ? 1 : 0;
            }
        }
    }

    std::vector<given_path> given_;
    py::object keep_;
    std::unique_ptr<tree_walk> walk_;
    std::vector<scanned_row> batch_;
};

}  // namespace
}  // namespace qevr::python

PYBIND11_MODULE(_qevr, module) {
    namespace qp = qevr::python;
    module.doc() = "The qevr_header library's verdicts as qevr.Row objects; use the qevr package.";
    const py::object row_type = py::module_::import("qevr._row").attr("Row");
    qp::factory = new qp::row_factory(row_type.ptr());
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }

    // The signatures in the docstrings are the stub's, in Python's types
    // rather than pybind11's handles.
    py::options options;
    options.disable_function_signatures();
    module.def("inspect", &qp::inspect, py::arg("path"),
               "inspect(path) -> Row\n\n"
               "The row of one file: path is a str, bytes or os.PathLike, opened as given.");
    module.def("decode", &qp::decode, py::arg("data"), py::arg("stream_size") = py::none(),
               "decode(data, stream_size=None) -> Row\n\n"
               "The row of a file whose first bytes are data (any buffer, read where it lies)\n"
               "and whose whole size is stream_size, or unknown as for a pipe.");
    module.def(
        "library_version", [] { return qevr::library_version(); },
        "library_version() -> str\n\n"
        "The version of the qevr_header library in the module.");
    py::class_<qp::scanner>(module, "_Scanner",
                            "The walk behind qevr.scan, which is the one to use.")
        .def(py::init<const py::tuple&, py::object>(), py::arg("paths"), py::arg("keep"),
             "__init__(self, paths, keep) -> None")
        .def("next_batch", &qp::scanner::next_batch,
             "next_batch(self) -> list\n\nThe next rows; none once the scan is over.")
        .def("close", &qp::scanner::close,
             "close(self) -> None\n\nCloses the folders held open, stops the threads.");
}
