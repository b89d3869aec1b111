# Read by cpack before it builds each package (CPACK_PROJECT_CONFIG_FILE).
# CPack's DEB and archive generators give every file, and the archives'
# own headers, the time in SOURCE_DATE_EPOCH: here it is the last commit's,
# asked of git at packing time (a time taken when the tree was configured
# would go stale with the next commit). A value already in the environment
# is left as it is; outside a git checkout the files keep their own times.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_PELLARN_GIT)
  # Only the tree's own repository counts, not one that happens to hold an
  # unpacked source package.
  execute_process(
    COMMAND "${CPACK_PELLARN_GIT}" -C "${CPACK_PELLARN_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed)
    file(REAL_PATH "${top_level}" top_level)
    file(REAL_PATH "${CPACK_PELLARN_SOURCE_DIR}" source_dir)
    if(top_level STREQUAL source_dir)
      execute_process(
        COMMAND "${CPACK_PELLARN_GIT}" -C "${CPACK_PELLARN_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
      if(NOT failed AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
        message(STATUS "CPack: file times from the last commit, SOURCE_DATE_EPOCH=${commit_time}")
      endif()
    endif()
  endif()
endif()

# A cross build's .deb takes its dependencies from the target's libraries
# (CrossPackage.cmake names the file that reads them).
if(CPACK_PELLARN_CROSS_DEPENDS)
  include(${CPACK_PELLARN_CROSS_DEPENDS})
endif()
