# Generated sound fixtures of the DirectShow tests (never committed): a sox
# tone encoded by lame as CBR 44.1 kHz (MPEG-1) and 22.05 kHz (MPEG-2) MP3.
find_program(VORNEL_LAME lame REQUIRED)
find_program(VORNEL_SOX sox REQUIRED)
set(dshow_fixtures ${CMAKE_CURRENT_BINARY_DIR}/dshow_fixtures)
add_custom_command(
  OUTPUT ${dshow_fixtures}/tone.wav ${dshow_fixtures}/cbr44.mp3 ${dshow_fixtures}/mpeg2_22k.mp3
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dshow_fixtures}
  COMMAND ${VORNEL_SOX} -q -n -r 44100 -c 2 -b 16 ${dshow_fixtures}/tone.wav synth 2 sine 440 sine 660
  COMMAND ${VORNEL_LAME} --quiet -b 128 ${dshow_fixtures}/tone.wav ${dshow_fixtures}/cbr44.mp3
  COMMAND ${VORNEL_LAME} --quiet -b 64 --resample 22.05 ${dshow_fixtures}/tone.wav ${dshow_fixtures}/mpeg2_22k.mp3
  VERBATIM)
add_custom_target(vn_dshow_fixtures
  DEPENDS ${dshow_fixtures}/tone.wav ${dshow_fixtures}/cbr44.mp3 ${dshow_fixtures}/mpeg2_22k.mp3)
add_dependencies(${exe} vn_dshow_fixtures)
