# Installs the tool with its manual page and documents, and the header
# library with its public headers, CMake package and pkg-config file.
include(CMakePackageConfigHelpers)

set(QEVR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qevr-info)
set(QEVR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qevr_header)

string(TIMESTAMP QEVR_MAN_DATE "%Y-%m-%d" UTC)
configure_file(man/QEVR_info.1.in ${PROJECT_BINARY_DIR}/man/QEVR_info.1 @ONLY)
configure_file(man/QEVR_scan.1.in ${PROJECT_BINARY_DIR}/man/QEVR_scan.1 @ONLY)

if(QEVR_BUILD_TOOLS)
    install(TARGETS QEVR_info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/man/QEVR_info.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(TARGETS QEVR_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/man/QEVR_scan.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md LICENSE DESTINATION ${QEVR_DOC_DIR})
endif()

install(TARGETS qevr_header EXPORT qevr_header_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY header/include/qevr ${QEVR_HEADER_GENERATED_DIR}/qevr
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qevr_header_targets
    NAMESPACE qevr::
    FILE qevr_headerTargets.cmake
    DESTINATION ${QEVR_CMAKE_DIR})

configure_package_config_file(cmake/qevr_headerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qevr_headerConfig.cmake
    INSTALL_DESTINATION ${QEVR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qevr_headerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/qevr_headerConfig.cmake
    ${PROJECT_BINARY_DIR}/qevr_headerConfigVersion.cmake
    DESTINATION ${QEVR_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that the
# install works wherever --prefix puts it.
file(RELATIVE_PATH QEVR_PC_TO_PREFIX
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/qevr_header.pc.in ${PROJECT_BINARY_DIR}/qevr_header.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qevr_header.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
