# What `cmake --install` and `cpack` deliver: the programs with the
# manual page, the copyright file and the changelog, as a .tar.gz and a .deb
# natively, and as a ZIP for Windows; and the source tree as a .tar.gz.
# The programs are PELLARN_PROGRAMS, from the builds' table (Builds.cmake).
# Run by cpack, not here: the files in cmake/cpack/.
include(GNUInstallDirs)

if(WIN32)
  # A Windows download is one folder to unpack anywhere: the programs' .exe
  # beside a README and the licence, both with CR LF line ends, for Notepad.
  configure_file(docs/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS ${PELLARN_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  install(TARGETS ${PELLARN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # As Debian's policy has it: the manual page compressed with gzip -9n (no
  # name, no time stamp: the same bytes at every build), a link to it under
  # each program's name, and the copyright file and the changelog in the
  # package's own documentation directory.
  find_program(PELLARN_GZIP gzip REQUIRED)
  file(STRINGS cmake/debian/changelog latest_entry LIMIT_COUNT 1)
  if(NOT latest_entry MATCHES "^pellarn \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog must begin with an entry for ${PROJECT_VERSION}")
  endif()
  set(compressed ${CMAKE_BINARY_DIR}/compressed)
  file(MAKE_DIRECTORY ${compressed})
  add_custom_command(
    OUTPUT ${compressed}/pellarn.1.gz ${compressed}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/pellarn.1
            ${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${compressed}
    COMMAND ${PELLARN_GZIP} -9nf ${compressed}/pellarn.1 ${compressed}/changelog
    DEPENDS docs/pellarn.1 cmake/debian/changelog
    VERBATIM)
  add_custom_target(pellarn_compressed_docs ALL
                    DEPENDS ${compressed}/pellarn.1.gz ${compressed}/changelog.gz)
  set(manual_pages ${compressed}/pellarn.1.gz)
  foreach(program IN LISTS PELLARN_PROGRAMS)
    file(CREATE_LINK pellarn.1.gz ${compressed}/${program}.1.gz SYMBOLIC)
    list(APPEND manual_pages ${compressed}/${program}.1.gz)
  endforeach()
  install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES cmake/debian/copyright ${compressed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The values below reach cpack as they are written here (the patterns'
# backslashes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME pellarn)
set(CPACK_PACKAGE_VENDOR pellarn)
set(CPACK_PACKAGE_CONTACT "pellarn developers <pellarn@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Sieves the primes up to a limit and reports the milliseconds of each phase")
set(CPACK_PACKAGE_DESCRIPTION
"Four builds, pellarn-1, -5, -10 and -15, accept limits up to 100,000,000,
500,000,000, 1,000,000,000 and 1,500,000,000. The primes go to a text file,
one per line with CR LF line ends; the console texts are Japanese, in
Shift-JIS. See pellarn(1).")
set(CPACK_STRIP_FILES ON)
# The description names every build and its limit in words of its own:
# a build added to the table must be added to it too.
foreach(program IN LISTS PELLARN_PROGRAMS)
  string(REPLACE "pellarn-" "" build ${program})
  string(REPLACE "'" "," limit ${PELLARN_MAX_LIMIT_${program}})
  string(REGEX MATCH "-${build}[ ,]" named_build "${CPACK_PACKAGE_DESCRIPTION}")
  string(REGEX MATCH "[ \n]${limit}[ ,.]" named_limit "${CPACK_PACKAGE_DESCRIPTION}")
  if(NOT named_build OR NOT named_limit)
    message(FATAL_ERROR "CPACK_PACKAGE_DESCRIPTION in ${CMAKE_CURRENT_LIST_FILE} must name ${program} "
                        "and its largest limit, ${limit}")
  endif()
endforeach()

# Every time stamp in a package is the last commit's (SOURCE_DATE_EPOCH, set
# by cpack from git when not set already), so that one commit packs to the
# same bytes at any time in any binary directory.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/PackTime.cmake)
set(CPACK_PELLARN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
find_package(Git QUIET)
set(CPACK_PELLARN_GIT "${GIT_EXECUTABLE}")

# The source package: the tree without the repository, the binary directory
# or what a run leaves in it (as .gitignore has it). The patterns are
# matched against whole paths, so the tree's own path is escaped in them.
set(CPACK_SOURCE_GENERATOR TGZ)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_dir_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${source_dir_pattern}/(\\.git|build|primes\\.txt|\\$sosuu\\$\\.txt)(/|$)" "/__pycache__/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pellarn-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # The .tar.gz named for the processor it runs on, as the .deb is.
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The architecture the compiler builds for, by Debian's name; CPack would
  # ask the host's dpkg, which is wrong for a cross build.
  set(target_triple ${CMAKE_CXX_LIBRARY_ARCHITECTURE})
  if(NOT target_triple)
    set(target_triple ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(target_triple MATCHES "^(x86_64|amd64)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(target_triple MATCHES "^(aarch64|arm64)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(target_triple MATCHES "^i[3-6]86")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    message(FATAL_ERROR "No Debian architecture known for ${target_triple}: add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    include(cmake/CrossPackage.cmake)
  endif()
endif()

include(CPack)
