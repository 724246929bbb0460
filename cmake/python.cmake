# Whether the Python module qevr (python/) is built, and for which
# interpreter. QEVR_BUILD_PYTHON is on when pybind11 and the interpreter's
# headers are found, for this project's own native builds only:
#  - added to another project, only the library is built;
#  - a cross build would need the target's interpreter and headers, which
#    Debian's cross toolchains do not carry, and its tests would run the
#    target's python3 under qemu-user; so it builds no module.
# The sanitizer and fuzz presets set it OFF: a module built with a
# sanitizer cannot be loaded by Debian's python3, which is not, unless the
# sanitizer's run-time library is preloaded into the interpreter.
# Set QEVR_BUILD_PYTHON=ON to make a missing pybind11 an error, OFF to
# leave the module out. The decision is cached only once it is made with
# pybind11 at hand, so that installing pybind11 later and configuring again
# is enough.
#
# The interpreter is Debian's /usr/bin/python3 unless Python3_EXECUTABLE
# names another: the Debian package is built for it, and an interpreter
# first on PATH (a virtual environment, pyenv) would otherwise be taken.
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING AND NOT DEFINED CACHE{QEVR_BUILD_PYTHON})
    if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
        set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
            "The Python interpreter the module qevr is built for")
    endif()
    find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
    if(Python3_FOUND)
        find_package(pybind11 CONFIG QUIET)
    endif()
    if(Python3_FOUND AND pybind11_FOUND)
        option(QEVR_BUILD_PYTHON "Build the Python module qevr (needs pybind11)" ON)
    else()
        message(STATUS "The Python module qevr is not built: pybind11 or the headers of "
            "${Python3_EXECUTABLE} not found (Debian: pybind11-dev python3-dev)")
        set(QEVR_BUILD_PYTHON OFF)
    endif()
endif()

if(QEVR_BUILD_PYTHON)
    find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
    find_package(pybind11 CONFIG REQUIRED)
    # Empty: `cmake --install` asks the interpreter where it takes packages
    # from under the prefix of that install (cmake/python_site_dir.py). The
    # package preset names Debian's folder for its packages under /usr,
    # lib/python3/dist-packages. A STRING: a relative PATH given with -D
    # (as a preset gives it) would be made absolute, outside the prefix.
    set(QEVR_PYTHON_INSTALL_DIR "" CACHE STRING
        "Folder under the prefix the package qevr is installed in; empty for the one the interpreter takes packages from")
endif()
