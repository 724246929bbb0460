/*
 * Hands out the version string compiled into the library itself.
 */
#include "qevr/version.hpp"

namespace qevr {

const char* library_version() {
    return QEVR_HEADER_VERSION_STRING;
}

}  // namespace qevr
