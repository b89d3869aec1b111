# Run by cpack before each generator of a cross build (from PackTime.cmake,
# where CrossPackage.cmake names this file): the .deb's Depends from dpkg-shlibdeps, told the
# programs' architecture and where the target's libraries lie.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
# dpkg-shlibdeps works in a source tree: it wants a debian/control.
file(MAKE_DIRECTORY ${CPACK_PELLARN_SHLIBDEPS_DIR}/debian)
file(TOUCH ${CPACK_PELLARN_SHLIBDEPS_DIR}/debian/control)
set(library_options)
foreach(dir IN LISTS CPACK_PELLARN_TARGET_LIBRARY_DIRS)
  list(APPEND library_options -l${dir})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${library_options} ${CPACK_PELLARN_PROGRAM_FILES}
                WORKING_DIRECTORY ${CPACK_PELLARN_SHLIBDEPS_DIR}
                OUTPUT_VARIABLE substvars ERROR_VARIABLE messages RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "shlibs:Depends=([^\n]+)" found "${substvars}")
if(NOT result EQUAL 0 OR NOT found)
  message(FATAL_ERROR "dpkg-shlibdeps failed (${result}):\n${messages}")
endif()
# The cross packages' shlibs name the architecture (libc6:arm64); within a
# package of that architecture the plain name means the same.
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
