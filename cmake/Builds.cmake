# The builds, read from their one list, the table in src/build/build.hpp:
# each row there is a program. Sets PELLARN_PROGRAMS (pellarn-1, ...) and,
# for each program, PELLARN_MAX_LIMIT_<program> as the row writes it, with
# its digit separators. A change of the header configures the tree again.
set(build_header ${PROJECT_SOURCE_DIR}/src/build/build.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${build_header})
file(READ ${build_header} build_header_text)

# A row opens a line with its name and limit, {"pellarn-N", maxLimit, ...;
# that opening is all that is read here, whatever lines the row goes on over.
string(REGEX MATCHALL "\n *\\{\"pellarn-[0-9]+\", *[0-9']+," build_rows "${build_header_text}")
if(NOT build_rows)
  message(FATAL_ERROR "No row of the builds' table found in ${build_header}")
endif()

set(PELLARN_PROGRAMS)
foreach(row IN LISTS build_rows)
  string(REGEX MATCH "\"(pellarn-[0-9]+)\", *([0-9']+)," row "${row}")
  set(program ${CMAKE_MATCH_1})
  list(APPEND PELLARN_PROGRAMS ${program})
  set(PELLARN_MAX_LIMIT_${program} ${CMAKE_MATCH_2})
  # The program's source that picks its row by this name.
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/build/${program}.cpp)
    message(FATAL_ERROR "The builds' table has a row ${program}, but there is no "
                        "src/build/${program}.cpp to pick it")
  endif()
endforeach()
