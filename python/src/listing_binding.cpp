#include "listing_binding.hpp"

#include <string>

#include "walk/listing.hpp"

namespace py = pybind11;

namespace qevr::python {
namespace {

// The folder's subfolders and regular files in the walk's order, each with
// whether it is a folder; None where the walk gives a row of its own (the
// folder cannot be opened, its listing fails, or a kind cannot be learnt).
py::object listing(const py::bytes& folder) {
    const std::string path = folder;
    if (path.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in a folder's path");
    }
    // Not gil_scoped_release: see let_gil_go in module.cpp.
    PyThreadState* const saved = PyEval_SaveThread();
    const walk::folder_listing listed = walk::list_folder(path.c_str());
    PyEval_RestoreThread(saved);
    if (listed.error != 0) {
        return py::none();
    }
    py::list entries;
    for (const walk::folder_entry& entry : listed.entries) {
        entries.append(py::make_tuple(py::bytes(entry.name), py::bool_(entry.directory)));
    }
    return entries;
}

}  // namespace

void bind_listing(py::module_& module) {
    py::options options;
    options.disable_function_signatures();
    module.def("_listing", &listing, py::arg("folder"),
               "_listing(folder) -> Optional[List[Tuple[bytes, bool]]]\n\n"
               "The subfolders and regular files of the folder at the bytes folder, as the\n"
               "walk lists them, in its order, each with whether it is a folder; None where\n"
               "the walk gives the folder a row of its own.");
}

}  // namespace qevr::python
