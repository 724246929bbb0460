# A cross build with one of Debian's cross compilers (g++-TRIPLE), whose C
# library and C++ runtime live under /usr/TRIPLE. The toolchain file of an
# architecture sets QEVR_CROSS_TRIPLE and QEVR_CROSS_QEMU and includes this.
#
# Test programs run under qemu-user, started explicitly with the target's
# libraries (-L), so the build needs no binfmt_misc registration.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QEVR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEVR_CROSS_TRIPLE}-g++)

# Libraries, headers and packages come from the target's tree (and from
# any other root given at the configure step, such as a staging install);
# programs such as groff and pkg-config run on this machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QEVR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# By its full path: the end-to-end tests start it with execv. The target's
# dynamic loader would read this machine's /etc/ld.so.cache, which can name
# the libraries of another build of the same architecture (Debian's
# libc6-i386 in /lib32, say) that do not fit the target's loader: a program
# linked against them hangs at its first thread. The library path sends it
# to the target's own libraries first.
find_program(QEVR_CROSS_QEMU_PROGRAM ${QEVR_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEVR_CROSS_QEMU_PROGRAM} -L /usr/${QEVR_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${QEVR_CROSS_TRIPLE}/lib)
