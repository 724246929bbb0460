#pragma once

// Python.h first, as it asks: it sets macros the standard headers read.
#include <Python.h>

namespace qevr::python {

// True on a thread the interpreter has left behind as it shuts down (a
// daemon thread): such a thread, taking the GIL back, is ended by
// unwinding its stack without the GIL, and must then touch no object.
[[nodiscard]] bool left_behind();

// A reference owned by a frame of the module's, dropped when the frame is
// left, except by a thread the interpreter has left behind: its stack is
// unwound without the GIL, and the object is then left as it is.
// pybind11's objects drop theirs regardless, so none of them is held
// where Python may take the GIL away (making an object may collect
// garbage, and so run Python code).
class owned_object {
public:
    explicit owned_object(PyObject* object) : object_(object) {}
    owned_object(const owned_object&) = delete;
    owned_object& operator=(const owned_object&) = delete;
    ~owned_object() {
        if (object_ != nullptr && !left_behind()) {
            Py_DECREF(object_);
        }
    }

    [[nodiscard]] PyObject* get() const { return object_; }
    [[nodiscard]] PyObject* release() {
        PyObject* const object = object_;
        object_ = nullptr;
        return object;
    }

private:
    PyObject* object_;
};

}  // namespace qevr::python
