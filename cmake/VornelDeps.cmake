# The third-party libraries scripts/deps.sh cross-built for this architecture,
# as imported targets Vornel::<name>.

if(NOT VORNEL_DEPS_PREFIX)
  # deps.sh points <cache>/deps-<arch> at the current set.
  if(DEFINED ENV{VORNEL_CACHE})
    set(vornel_cache "$ENV{VORNEL_CACHE}")
  else()
    set(vornel_cache "$ENV{HOME}/.cache/vornel")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(vornel_arch i686)
  else()
    set(vornel_arch x86_64)
  endif()
  set(vornel_default_prefix "${vornel_cache}/deps-${vornel_arch}")
  if(EXISTS "${vornel_default_prefix}/lib")
    set(VORNEL_DEPS_PREFIX "${vornel_default_prefix}" CACHE PATH
      "Prefix holding the cross-built zlib, libpng, libjpeg, libogg, libvorbis and libtheora" FORCE)
  else()
    message(FATAL_ERROR "No cross-built libraries at ${vornel_default_prefix}: run scripts/deps.sh "
      "(or pass -DVORNEL_DEPS_PREFIX=<prefix>)")
  endif()
endif()

# name, archive, the targets it needs
function(vornel_import_dep name archive)
  set(path "${VORNEL_DEPS_PREFIX}/lib/${archive}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: run scripts/deps.sh")
  endif()
  add_library(Vornel::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(Vornel::${name} PROPERTIES
    IMPORTED_LOCATION "${path}"
    INTERFACE_INCLUDE_DIRECTORIES "${VORNEL_DEPS_PREFIX}/include")
  if(ARGN)
    set_property(TARGET Vornel::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
  endif()
endfunction()

vornel_import_dep(z libz.a)
vornel_import_dep(png libpng16.a Vornel::z)
vornel_import_dep(jpeg libjpeg.a)
vornel_import_dep(ogg libogg.a)
vornel_import_dep(vorbis libvorbis.a Vornel::ogg)
vornel_import_dep(vorbisfile libvorbisfile.a Vornel::vorbis)
vornel_import_dep(vorbisenc libvorbisenc.a Vornel::vorbis)
vornel_import_dep(theora libtheora.a Vornel::ogg)
