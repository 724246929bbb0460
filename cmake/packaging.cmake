# The Debian package: `cmake --workflow --preset package` writes
# build/package/qevr-info_<version>_<arch>.deb.
set(QEVR_PACKAGE_MAINTAINER "QEVR_info maintainers <maintainers@qevr-info.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qevr-info)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report the header of ADPCM and QEVRPCM audio files")
set(CPACK_PACKAGE_DESCRIPTION
    "QEVR_info prints the format name, sampling frequency, channel count, audio
data length, comment length, playing time and comment of an ADPCM or
QEVRPCM audio file, reading no more than its header and comment. The
package also holds the static header library qevr_header with its
headers, CMake package and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT ${QEVR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QEVR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Computed from the binary: none for the static build, libc for a dynamic one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
