# 32-bit x86 (Debian's i386), little-endian.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QEVR_CROSS_TRIPLE i686-linux-gnu)
set(QEVR_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
