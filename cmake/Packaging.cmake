# What `cmake --install` and `cpack` deliver: the four programs with the
# manual page, the copyright file and the changelog, as a .tar.gz and a .deb
# natively, and as a ZIP for Windows.
include(GNUInstallDirs)

set(PELLARN_PROGRAMS)
foreach(build IN LISTS PELLARN_BUILDS)
  list(APPEND PELLARN_PROGRAMS pellarn-${build})
endforeach()

if(WIN32)
  # A Windows download is one folder to unpack anywhere: the four .exe
  # beside a README with CR LF line ends, for Notepad.
  configure_file(docs/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS ${PELLARN_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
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

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pellarn-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    include(cmake/CrossPackage.cmake)
  endif()
endif()

include(CPack)
