# The .deb of a cross build (included by Packaging.cmake, which names its
# architecture after the compiler's target): its dependencies read from the
# programs by dpkg-shlibdeps against the target's libraries (Debian's cross
# packages, e.g. libc6-dev-arm64-cross under /usr/aarch64-linux-gnu), when
# cpack runs: see cpack/CrossPackageDepends.cmake.
# CPack's own dpkg-shlibdeps call would look the libraries up as the packing
# machine's; this one runs before the DEB generator, with the values below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PELLARN_CROSS_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cpack/CrossPackageDepends.cmake)
set(CPACK_PELLARN_SHLIBDEPS_DIR ${CMAKE_BINARY_DIR}/shlibdeps)
set(CPACK_PELLARN_TARGET_LIBRARY_DIRS)
foreach(root IN LISTS CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH)
  list(APPEND CPACK_PELLARN_TARGET_LIBRARY_DIRS ${root}/lib ${root}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endforeach()
set(CPACK_PELLARN_PROGRAM_FILES)
foreach(program IN LISTS PELLARN_PROGRAMS)
  list(APPEND CPACK_PELLARN_PROGRAM_FILES ${CMAKE_BINARY_DIR}/${program}${CMAKE_EXECUTABLE_SUFFIX})
endforeach()
