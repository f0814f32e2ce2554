# Generated fixtures of the file tests (never committed): a folder with
# Japanese names packed by the host tool vnapack, and the names it refuses.
set(file_fixtures ${CMAKE_CURRENT_BINARY_DIR}/file_fixtures)
add_custom_command(OUTPUT ${file_fixtures}/stamp
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/file/make-fixtures.sh ${file_fixtures} ${VORNEL_HOST_TOOLS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/file/make-fixtures.sh ${VORNEL_HOST_TOOLS}/vnapack
  VERBATIM)
add_custom_target(vn_file_fixtures DEPENDS ${file_fixtures}/stamp)
add_dependencies(${exe} vn_file_fixtures)
