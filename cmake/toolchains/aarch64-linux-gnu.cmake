# 64-bit ARM Linux programs from Debian's g++-aarch64-linux-gnu, run under
# qemu's user-mode emulator (qemu-user) wherever CMake or CTest has to start
# one (tests, test discovery).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PELLARN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PELLARN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PELLARN_CROSS_TRIPLE}-g++)

# The target's C library and its loader, as Debian's cross packages lay them out.
set(PELLARN_CROSS_SYSROOT /usr/${PELLARN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${PELLARN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds the dynamic loader and the shared libraries under -L.
# A library preloaded in front of it (faketime's) is an x86-64 one, loaded
# into the emulator, where the program's clock calls end up: -U keeps it from
# the program's own loader, which would refuse it aloud on standard error.
# Without the emulator the programs still build; only the tests need it, and
# they fail rather than start an ARM64 program any other way.
find_program(PELLARN_QEMU_AARCH64 qemu-aarch64)
if(NOT PELLARN_QEMU_AARCH64)
  set(PELLARN_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLARN_QEMU_AARCH64} -L ${PELLARN_CROSS_SYSROOT} -U LD_PRELOAD)
