# Generated movie fixtures of the movie tests (never committed): raw frames
# from the host tool vnrawframes encoded with GStreamer's Theora encoder,
# changed page by page with vnoggpage, packed with vnapack.
find_program(VORNEL_GST_LAUNCH gst-launch-1.0 REQUIRED)
find_program(VORNEL_OGGENC oggenc REQUIRED)
find_program(VORNEL_SOX sox REQUIRED)
set(movie_fixtures ${CMAKE_CURRENT_BINARY_DIR}/movie_fixtures)
add_custom_command(OUTPUT ${movie_fixtures}/stamp
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/movie/make-fixtures.sh ${movie_fixtures} ${VORNEL_HOST_TOOLS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/movie/make-fixtures.sh
          ${VORNEL_HOST_TOOLS}/vnrawframes ${VORNEL_HOST_TOOLS}/vnoggpage ${VORNEL_HOST_TOOLS}/vnapack
  VERBATIM)
add_custom_target(vn_movie_fixtures DEPENDS ${movie_fixtures}/stamp)
add_dependencies(${exe} vn_movie_fixtures)
