# The .deb of a cross build (included by Packaging.cmake): packed for the
# architecture of its programs, not of the machine that packs them, with its
# dependencies read from the programs by dpkg-shlibdeps against the target's
# libraries (Debian's cross packages, e.g. libc6-dev-arm64-cross under
# /usr/aarch64-linux-gnu), when cpack runs: see CrossPackageDepends.cmake.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "dpkg-architecture (dpkg-dev) knows no Debian architecture for "
                      "'${CMAKE_LIBRARY_ARCHITECTURE}'")
endif()
# pellarn-1.0.0-Linux-aarch64.tar.gz beside the native pellarn-1.0.0-Linux.tar.gz.
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

# CPack's own dpkg-shlibdeps call would look the libraries up as the packing
# machine's; this one runs before the DEB generator, with the values below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CrossPackageDepends.cmake)
set(CPACK_PELLARN_SHLIBDEPS_DIR ${CMAKE_BINARY_DIR}/shlibdeps)
set(CPACK_PELLARN_TARGET_LIBRARY_DIRS)
foreach(root IN LISTS CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH)
  list(APPEND CPACK_PELLARN_TARGET_LIBRARY_DIRS ${root}/lib ${root}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endforeach()
set(CPACK_PELLARN_PROGRAM_FILES)
foreach(program IN LISTS PELLARN_PROGRAMS)
  list(APPEND CPACK_PELLARN_PROGRAM_FILES ${CMAKE_BINARY_DIR}/${program}${CMAKE_EXECUTABLE_SUFFIX})
endforeach()
