# The Debian packages, one for each install component:
#   tool   -> qevr-info           the executables, their manual pages, the docs
#   dev    -> libqevr-header-dev  the headers, the static library, the CMake
#                                 package and the pkg-config file
#   python -> python3-qevr        the Python module qevr (when it is built)
# `cmake --workflow --preset package` writes them to build/package/. That
# preset links the tools dynamically with dpkg-buildflags' flags, as Debian
# builds its own tools; debian_finish.cmake then does to the staged files
# what debhelper would (strip, compress, copyright, changelog, overrides).
set(QEVR_PACKAGE_MAINTAINER "QEVR_info maintainers <maintainers@qevr-info.invalid>"
    CACHE STRING "Maintainer named in the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
if(QEVR_BUILD_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_PACKAGE_NAME qevr-info)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its description; CPack would
# otherwise put the project's description above it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT ${QEVR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QEVR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE qevr-info)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends computed by dpkg-shlibdeps from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qevr-info)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "report and check the headers of ADPCM and QEVRPCM audio files
QEVR_info prints the format name, sampling frequency, channel count, audio
data length, comment length, playing time and comment of an ADPCM or
QEVRPCM audio file, reading no more than its header and comment.
.
QEVR_scan checks the headers of many such files in one run, walking
folders, and writes one row per file as tab-separated text, CSV for
spreadsheets or JSON Lines: the same fields, the file's size, and whether
the header is plausible and the file holds all the audio data it
announces.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqevr-header-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# dpkg-shlibdeps finds nothing in a static library; what a program linked
# with it needs besides the C++ compiler is the C library's development
# files, for the calls the archive makes.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "decode ADPCM and QEVRPCM audio file headers (development files)
qevr_header reads and decodes the header of an ADPCM or QEVRPCM audio
file, checks it for plausibility and computes its playing time.
.
This package holds the static library, its C++ headers, a CMake package
(find_package(qevr_header)) and a pkg-config file.")

if(QEVR_BUILD_PYTHON)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qevr)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The extension module is built for one version of the interpreter,
    # whose name it bears (_qevr.cpython-311-...so): the dependency
    # dh_python3 writes for it. dpkg-shlibdeps adds the libraries.
    math(EXPR qevr_next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (<< ${Python3_VERSION_MAJOR}.${qevr_next_minor}), python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~)")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
    # Byte-compiled at install and the bytecode removed before removal, as
    # dh_python3's scripts do, so that purging leaves no __pycache__.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/packaging/python3-qevr/postinst
        ${PROJECT_SOURCE_DIR}/packaging/python3-qevr/prerm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "read ADPCM and QEVRPCM audio file headers from Python
The module qevr reports what the header of an ADPCM or QEVRPCM audio file
says (format, sampling frequency, channels, audio data length, comment,
playing time) and checks it for plausibility, reading no more than the
header and the comment. It reads single files, bytes in memory and whole
folder trees, one record per file, as QEVR_scan does, and its records go
straight into a pandas DataFrame. The module qevr.dask scans long lists
of paths on the workers of a Dask cluster.")
endif()

find_program(QEVR_GZIP gzip REQUIRED)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_finish.cmake)
# Read by debian_finish.cmake, which runs inside cpack.
set(CPACK_QEVR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_QEVR_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
set(CPACK_QEVR_STRIP ${CMAKE_STRIP})
set(CPACK_QEVR_GZIP ${QEVR_GZIP})
set(CPACK_QEVR_SOURCE_DATE_EPOCH ${QEVR_SOURCE_DATE_EPOCH})

include(CPack)

# A file installed outside the packages' components would be left out of
# every package without a word; the check runs once every folder has been read.
function(qevr_check_install_components)
    get_cmake_property(components COMPONENTS)
    list(REMOVE_ITEM components ${CPACK_COMPONENTS_ALL})
    if(components)
        message(FATAL_ERROR "install rules outside the components ${CPACK_COMPONENTS_ALL} "
            "(add COMPONENT and one of them): ${components}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qevr_check_install_components)
