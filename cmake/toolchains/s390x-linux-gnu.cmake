# 64-bit IBM Z (Debian's s390x), big-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QEVR_CROSS_TRIPLE s390x-linux-gnu)
set(QEVR_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
