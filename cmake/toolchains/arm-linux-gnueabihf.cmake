# 32-bit ARM with hardware floating point (Debian's armhf), little-endian.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QEVR_CROSS_TRIPLE arm-linux-gnueabihf)
set(QEVR_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
