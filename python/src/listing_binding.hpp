#pragma once

// pybind11 includes Python.h, which must come before the standard headers.
#include <pybind11/pybind11.h>

namespace qevr::python {

// Adds _listing, the walk's listing of one folder, to `module`: the list
// qevr.dask cuts a tree by, so that a cluster's scan and a local one read
// the same entries of every folder.
void bind_listing(pybind11::module_& module);

}  // namespace qevr::python
