# Installs the tools with their documents, and the header library with its
# public headers, CMake package and pkg-config file. The manual pages are
# installed where they are made (man_page.cmake), and the Python module
# where it is built (python/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(QEVR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qevr-info)
set(QEVR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qevr_header)

include(cmake/copyright.cmake)

# Three components, one Debian package each: `tool` for the executables,
# their manual pages and documents, `dev` for what a program built on the
# library needs, and `python` for the Python module, whose rules are in
# python/CMakeLists.txt and exist only where the module is built. Every
# install rule names one of them.
if(QEVR_BUILD_TOOLS)
    install(TARGETS QEVR_info QEVR_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
    install(FILES README.md ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${QEVR_DOC_DIR} COMPONENT tool)
    # Beside the README, so that its links to the guides still lead there.
    install(DIRECTORY doc/ DESTINATION ${QEVR_DOC_DIR}/doc COMPONENT tool
        FILES_MATCHING PATTERN "*.md")
    # Where bash-completion loads a command's completion from when it is
    # first completed: a file named after the command.
    install(FILES completion/QEVR_info completion/QEVR_scan
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
endif()

install(TARGETS qevr_header EXPORT qevr_header_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY header/include/qevr ${QEVR_HEADER_GENERATED_DIR}/qevr
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT qevr_header_targets
    NAMESPACE qevr::
    FILE qevr_headerTargets.cmake
    DESTINATION ${QEVR_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/qevr_headerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qevr_headerConfig.cmake
    INSTALL_DESTINATION ${QEVR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qevr_headerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/qevr_headerConfig.cmake
    ${PROJECT_BINARY_DIR}/qevr_headerConfigVersion.cmake
    DESTINATION ${QEVR_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so that the
# install works wherever --prefix puts it.
file(RELATIVE_PATH QEVR_PC_TO_PREFIX
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/qevr_header.pc.in ${PROJECT_BINARY_DIR}/qevr_header.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qevr_header.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
