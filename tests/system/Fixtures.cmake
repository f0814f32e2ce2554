# The toolbar's bitmap resources, compiled with windres into an object the
# test program links.
if(CMAKE_RC_COMPILER)
  set(vornel_windres "${CMAKE_RC_COMPILER}")
else()
  find_program(vornel_windres NAMES windres REQUIRED)
endif()
set(toolbar_object "${CMAKE_CURRENT_BINARY_DIR}/VnTestToolbar.rc.o")
add_custom_command(OUTPUT "${toolbar_object}"
  COMMAND "${vornel_windres}" -O coff -i "${dir}/VnTestToolbar.rc" -o "${toolbar_object}"
  DEPENDS "${dir}/VnTestToolbar.rc"
  VERBATIM)
target_sources(${exe} PRIVATE "${toolbar_object}")
