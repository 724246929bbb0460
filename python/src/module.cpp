// The extension module qevr._qevr: the rows of the walk that QEVR_scan runs,
// as qevr.Row objects. Per-file troubles are rows; only arguments that are
// of no use raise (TypeError, ValueError), and a system that refuses what
// a scan needs (OSError).

// pybind11 includes Python.h, which must come before the standard headers.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "listing_binding.hpp"
#include "owned_object.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/version.hpp"
#include "row_columns.hpp"
#include "row_objects.hpp"
#include "walk/file_probe.hpp"
#include "walk/house_rules.hpp"
#include "walk/io_engine.hpp"
#include "walk_thread.hpp"

namespace py = pybind11;

namespace qevr::python {
namespace {

// Made at import and kept for the interpreter's life: its objects are
// shared by every row, and nothing would be gained by freeing them while
// the interpreter shuts down.
row_factory* factory = nullptr;

// How long a wait for rows lasts before Python's signal handlers get their
// turn: Ctrl-C raises KeyboardInterrupt within it.
constexpr std::chrono::milliseconds signal_check_interval(100);

// A row the factory made, owned from here on, or the error that stopped it.
py::object take_new_row(PyObject* row) {
    if (row == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(row);
}

// The GIL, let go around the engine's work and taken back in a plain
// function: once the interpreter is shutting down, a thread that takes the
// GIL back is ended by unwinding its stack, which a destructor (as
// pybind11's gil_scoped_release) must not be part of. A thread the
// interpreter has left behind (a daemon thread) waits here instead until
// the process exits.
PyThreadState* let_gil_go() {
    return PyEval_SaveThread();
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The thread that runs the interpreter's shutdown, and so never waits.
unsigned long main_thread = 0;

}  // namespace

bool left_behind() {
    return interpreter_finalizing() && PyThread_get_thread_ident() != main_thread;
}

namespace {

void take_gil_back(PyThreadState* saved) {
    while (left_behind()) {
        ::pause();
    }
    PyEval_RestoreThread(saved);
}

// A path as the caller gave it (str or bytes, through os.fspath) and its
// bytes as the system takes them.
struct given_path {
    py::object shown;
    std::string encoded;
};

std::string encoded_bytes(PyObject* text_or_bytes) {
    if (PyBytes_Check(text_or_bytes)) {
        return {PyBytes_AS_STRING(text_or_bytes),
                static_cast<std::size_t>(PyBytes_GET_SIZE(text_or_bytes))};
    }
    // UnicodeEncodeError, a ValueError, for a text no file name can hold.
    PyObject* const encoded = PyUnicode_EncodeFSDefault(text_or_bytes);
    if (encoded == nullptr) {
        throw py::error_already_set();
    }
    std::string bytes(PyBytes_AS_STRING(encoded),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return bytes;
}

given_path given_from(py::handle object) {
    PyObject* const shown = PyOS_FSPath(object.ptr());  // TypeError for anything else
    if (shown == nullptr) {
        throw py::error_already_set();
    }
    given_path given{py::reinterpret_steal<py::object>(shown), {}};
    given.encoded = encoded_bytes(shown);
    if (given.encoded.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in path");
    }
    return given;
}

// A path of a walk in the type of the path given: bytes for bytes,
// otherwise decoded as os.fsdecode decodes it.
PyObject* path_object(std::string_view bytes, bool as_bytes) {
    const auto size = static_cast<Py_ssize_t>(bytes.size());
    return as_bytes ? PyBytes_FromStringAndSize(bytes.data(), size)
                    : PyUnicode_DecodeFSDefaultAndSize(bytes.data(), size);
}

walk::file_row row_of(const file_inspection& inspection) {
    walk::file_row row;
    walk::fill_row(inspection, row);
    return row;
}

// What a read waiting on a silent pipe's writer asks, with the GIL let go:
// on the main thread, whether a signal handler raised (Ctrl-C does), as
// os.read gives up for one (PEP 475).
struct signal_watch {
    PyThreadState* saved = nullptr;
    bool raised = false;

    static bool requested(void* self) {
        auto& watch = *static_cast<signal_watch*>(self);
        take_gil_back(watch.saved);
        watch.raised = PyErr_CheckSignals() != 0;
        watch.saved = let_gil_go();
        return watch.raised;
    }
};

py::object inspect(py::handle path) {
    given_path given = given_from(path);
    // Held bare while the GIL is let go: a thread that the interpreter's
    // exit ends as it waits for the GIL is unwound, and no destructor may
    // then drop a reference (and run a subclass's __del__) without the GIL.
    PyObject* const shown = given.shown.release().ptr();
    signal_watch watch;
    const wait_stop stop{&signal_watch::requested, &watch};
    watch.saved = let_gil_go();
    const file_inspection verdict = inspect_path(given.encoded.c_str(), stop);
    take_gil_back(watch.saved);
    if (watch.raised) {
        Py_DECREF(shown);
        throw py::error_already_set();
    }
    return take_new_row(factory->make(shown, row_of(verdict)));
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
py::object decode(const py::buffer& data, py::handle stream_size) {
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
    return take_new_row(factory->make(Py_NewRef(Py_None), row_of(verdict)));
}

walk::io_engine engine_asked_for(const std::string& name) {
    if (const std::optional<walk::io_engine> engine = walk::engine_named(name)) {
        return *engine;
    }
    throw py::value_error("io must be 'auto', 'uring' or 'threads', not '" + name + "'");
}

std::vector<std::string> patterns_from(const py::list& patterns) {
    std::vector<std::string> encoded;
    for (const py::handle pattern : patterns) {
        encoded.push_back(encoded_bytes(pattern.ptr()));
        if (encoded.back().find('\0') != std::string::npos) {
            throw py::value_error("embedded null byte in a pattern");
        }
    }
    return encoded;
}

// The house rules as QEVR_scan's --expect takes them; ValueError, quoting
// it, for a rule it would refuse.
walk::house_rules rules_from(const py::list& expect) {
    walk::house_rules rules;
    for (const py::handle text : expect) {
        const std::string rule = encoded_bytes(text.ptr());
        walk::rule_parse parsed = walk::parse_house_rule(rule);
        if (parsed.fault != walk::rule_fault::none) {
            throw py::value_error(
                "invalid rule '" + rule + "': " +
                std::string(walk::rule_fault_texts[static_cast<std::size_t>(parsed.fault)]));
        }
        rules.add(std::move(parsed.rule));
    }
    return rules;
}

// The names of the files listed in each listed folder, or None for a path
// to be read or walked as given.
std::vector<std::optional<std::vector<std::string>>> listed_from(const py::list& listed) {
    std::vector<std::optional<std::vector<std::string>>> names;
    for (const py::handle folder : listed) {
        if (folder.is_none()) {
            names.emplace_back();
            continue;
        }
        std::vector<std::string> encoded = patterns_from(folder.cast<py::list>());
        for (const std::string& name : encoded) {
            if (name.empty() || name.find('/') != std::string::npos || name == "." ||
                name == "..") {
                throw py::value_error("a listed name must be one entry of its folder");
            }
        }
        names.emplace_back(std::move(encoded));
    }
    return names;
}

// NumPy is asked for when columns are, not when the module is imported:
// qevr.scan works without it.
void need_numpy() {
    try {
        py::module_::import("numpy");
    } catch (py::error_already_set& missing) {
        if (!missing.matches(PyExc_ImportError)) {
            throw;
        }
        py::raise_from(missing, PyExc_ImportError,
                       "qevr's columns need NumPy, which is not installed "
                       "(Debian: python3-numpy); qevr.scan works without it");
        throw py::error_already_set();
    }
}

[[noreturn]] void raise_os_error(int error, const char* what) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, what);
    throw py::error_already_set();
}

// What qevr.scan iterates over: the walk of the given paths on a thread of
// its own, a batch of rows at a time. Made in one process, it serves that
// one alone: after fork() the child has none of the walk's threads.
class scanner {
public:
    scanner(const py::tuple& paths, const py::list& includes, const py::list& excludes,
            const std::string& io, const py::object& listed, const py::list& expect)
        : owner_(::getpid()) {
        walk_request request;
        request.io = engine_asked_for(io);
        request.rules = rules_from(expect);
        for (const py::handle path : paths) {
            given_.push_back(given_from(path));
            request.paths.push_back(given_.back().encoded);
        }
        request.includes = patterns_from(includes);
        request.excludes = patterns_from(excludes);
        if (!listed.is_none()) {
            request.listed = listed_from(listed.cast<py::list>());
            if (request.listed.size() != request.paths.size()) {
                throw py::value_error("listed must name one entry for each path");
            }
        }
        walk_ = std::make_unique<walk_thread>(std::move(request));
        PyThreadState* const saved = let_gil_go();
        const start_outcome started = walk_->start();
        take_gil_back(saved);
        if (started == start_outcome::no_thread) {
            walk_.reset();
            raise_os_error(EAGAIN, "qevr.scan: cannot start the walk's thread");
        }
        if (started == start_outcome::uring_refused) {
            close();
            raise_os_error(ENOSYS, "io_uring");
        }
    }
    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;
    ~scanner() { close(); }

    py::list next_batch() {
        row_batch batch;
        if (!next(batch)) {
            return py::list();
        }
        owned_object rows(PyList_New(static_cast<Py_ssize_t>(batch.size())));
        if (rows.get() == nullptr) {
            throw py::error_already_set();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            PyObject* const row = factory->make(path_of(batch, i), batch.rows[i]);
            if (row == nullptr) {
                throw py::error_already_set();
            }
            PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), row);
        }
        walk_->give_back(std::move(batch));
        return py::reinterpret_steal<py::list>(rows.release());
    }

    // The rest of the scan's rows as columns: no Row is made.
    py::tuple columns() {
        need_numpy();
        row_columns columns(*factory);
        row_batch batch;
        while (next(batch)) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (!columns.add(path_of(batch, i), batch.rows[i])) {
                    throw py::error_already_set();
                }
            }
            walk_->give_back(std::move(batch));
            batch = row_batch{};
        }
        return columns.take_arrays();
    }

    // Stops the walk's threads and closes every descriptor they held. In a
    // child of fork() there are no such threads to wait for: the walk's
    // memory is left as it is.
    void close() {
        if (!walk_) {
            return;
        }
        if (::getpid() != owner_) {
            static_cast<void>(walk_.release());
            return;
        }
        PyThreadState* const saved = let_gil_go();
        walk_.reset();
        take_gil_back(saved);
    }

private:
    // Waits for the next batch of rows; false once the scan is over.
    bool next(row_batch& batch) {
        if (::getpid() != owner_) {
            throw std::runtime_error(
                "this scan belongs to the process that started it, not "
                "to one forked from it: start a new scan");
        }
        if (!walk_) {
            return false;
        }
        for (;;) {
            PyThreadState* const saved = let_gil_go();
            const bool came = walk_->next(batch, signal_check_interval);
            take_gil_back(saved);
            if (came) {
                break;
            }
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        }
        if (batch.size() == 0) {
            const bool rows_missing = walk_->ran_out_of_memory();
            close();
            if (rows_missing) {
                throw std::bad_alloc();  // MemoryError, after every row taken
            }
            return false;
        }
        return true;
    }

    // A new reference to the path of row `i`.
    PyObject* path_of(const row_batch& batch, std::size_t i) {
        const given_path& given = given_[batch.given[i]];
        const std::string_view path = batch.path(i);
        if (path == given.encoded) {
            return Py_NewRef(given.shown.ptr());
        }
        PyObject* const shown = path_object(path, PyBytes_Check(given.shown.ptr()) != 0);
        if (shown == nullptr) {
            throw py::error_already_set();
        }
        return shown;
    }

    pid_t owner_;
    std::vector<given_path> given_;
    std::unique_ptr<walk_thread> walk_;
};

}  // namespace
}  // namespace qevr::python

PYBIND11_MODULE(_qevr, module) {
    namespace qp = qevr::python;
    module.doc() = "The rows of QEVR_scan's walk as qevr.Row objects; use the qevr package.";
    const py::object row_type = py::module_::import("qevr._row").attr("Row");
    qp::factory = new qp::row_factory(row_type.ptr());
    qp::main_thread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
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
    qp::bind_listing(module);
    py::class_<qp::scanner>(module, "_Scanner",
                            "The walk behind qevr.scan, which is the one to use.")
        .def(py::init<const py::tuple&, const py::list&, const py::list&, const std::string&,
                      const py::object&, const py::list&>(),
             py::arg("paths"), py::arg("includes"), py::arg("excludes"), py::arg("io"),
             py::arg("listed") = py::none(), py::arg("expect") = py::list(),
             "__init__(self, paths, includes, excludes, io, listed=None, expect=[]) -> None")
        .def("next_batch", &qp::scanner::next_batch,
             "next_batch(self) -> list\n\nThe next rows; none once the scan is over.")
        .def("columns", &qp::scanner::columns,
             "columns(self) -> tuple\n\n"
             "The rest of the rows as columns, in the order of the fields: an object\n"
             "array for each text, a pair (uint64 values, bool mask true where None)\n"
             "for each number. Needs NumPy.")
        .def("close", &qp::scanner::close,
             "close(self) -> None\n\nStops the walk's threads, closes what they held open.");
}
