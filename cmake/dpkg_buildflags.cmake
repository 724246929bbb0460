# Builds with the flags Debian builds its own packages with, as
# dpkg-buildflags gives them (set DEB_BUILD_MAINT_OPTIONS, e.g.
# hardening=+all, to choose). Included before project(), so that the flags
# become CMake's defaults when the compiler is first looked at. CMake reads
# CXXFLAGS and LDFLAGS from the environment but has no place for CPPFLAGS;
# they go in front of CXXFLAGS, as debhelper does it.
find_program(QEVR_DPKG_BUILDFLAGS_COMMAND dpkg-buildflags REQUIRED)

function(qevr_dpkg_buildflag name out)
    # Run from the source folder: the reproducible-builds flags map this
    # folder's path to "." in everything the compiler writes.
    execute_process(COMMAND ${QEVR_DPKG_BUILDFLAGS_COMMAND} --get ${name}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

qevr_dpkg_buildflag(CPPFLAGS qevr_cppflags)
qevr_dpkg_buildflag(CXXFLAGS qevr_cxxflags)
qevr_dpkg_buildflag(LDFLAGS qevr_ldflags)
set(ENV{CXXFLAGS} "${qevr_cppflags} ${qevr_cxxflags} $ENV{CXXFLAGS}")
set(ENV{LDFLAGS} "${qevr_ldflags} $ENV{LDFLAGS}")
message(STATUS "dpkg-buildflags: CXXFLAGS=$ENV{CXXFLAGS} LDFLAGS=$ENV{LDFLAGS}")
