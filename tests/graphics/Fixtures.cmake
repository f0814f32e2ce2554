# Bitmap resources of the bitmap-resource tests, compiled with windres into
# an object the test program links.
if(CMAKE_RC_COMPILER)
  set(vornel_windres "${CMAKE_RC_COMPILER}")
else()
  find_program(vornel_windres NAMES windres REQUIRED)
endif()
set(bitmaps_object "${CMAKE_CURRENT_BINARY_DIR}/VnTestBitmaps.rc.o")
add_custom_command(OUTPUT "${bitmaps_object}"
  COMMAND "${vornel_windres}" -O coff -i "${dir}/VnTestBitmaps.rc" -o "${bitmaps_object}"
  DEPENDS "${dir}/VnTestBitmaps.rc"
  VERBATIM)
target_sources(${exe} PRIVATE "${bitmaps_object}")
