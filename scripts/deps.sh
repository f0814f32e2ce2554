#!/usr/bin/env bash
# Cross-builds the engine's third-party libraries as static libraries for
# i686 and x86_64 Windows, from the distribution's source packages at pinned
# versions, into a cache keyed by those versions:
#   $VORNEL_CACHE/deps-<key>/<arch>/{include,lib}
# and points $VORNEL_CACHE/deps-<arch> at the current set (the default that
# CMake looks for). Does nothing when the set is already built.
#
#   scripts/deps.sh                 build what is missing
#   scripts/deps.sh --prefix ARCH   print the prefix of ARCH and exit
#
# Needs source packages enabled in apt (scripts/setup.sh does that), the
# MinGW-w64 posix compilers, cmake, ninja, make, nasm and dpkg-dev.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
# (HOME may be unset in a bare CI environment.)
VORNEL_CACHE="${VORNEL_CACHE:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache/vornel}"

# Pinned versions that apt can fetch (newer security revisions of some are
# not served as sources).
PACKAGES=(
  "zlib=1:1.2.13.dfsg-1"
  "libpng1.6=1.6.39-2+deb12u5"
  "libjpeg-turbo=1:2.1.5-2"
  "libogg=1.3.5-3"
  "libvorbis=1.3.7-1"
  "libtheora=1.1.1+dfsg.1-16.1+deb12u1"
)
# Bump when the way the libraries are built changes, so caches rebuild.
RECIPE=1
ARCHS="${VORNEL_DEPS_ARCHS:-i686 x86_64}"

key="$(printf '%s\n' "${PACKAGES[@]}" "recipe $RECIPE" | sha1sum | cut -c1-12)"
deps="$VORNEL_CACHE/deps-$key"

if [ "${1:-}" = "--prefix" ]; then
  echo "$deps/${2:?architecture}"
  exit 0
fi

jobs="$(nproc 2>/dev/null || echo 2)"
log() { echo "deps: $*"; }

all_built() {
  local arch
  for arch in $ARCHS; do
    [ -e "$deps/$arch/.built" ] || return 1
  done
}

link_current() {
  local arch
  for arch in $ARCHS; do
    ln -sfn "deps-$key/$arch" "$VORNEL_CACHE/deps-$arch"
  done
}

# Unpacks a source package (Debian's patches applied) into $2, as $2/<name>.
unpack() {
  local name="$1" dest="$2" dsc
  dsc="$(ls "$src/$name"_*.dsc)"
  (cd "$dest" && dpkg-source --no-check -q -x "$dsc" "$name" >/dev/null)
  # Patches that touch configure.ac or Makefile.am must not make the build
  # re-run autotools, which the machine need not have.
  local later=$(( $(date +%s) + 2 ))
  find "$dest/$name" \( -name aclocal.m4 -o -name configure -o -name config.h.in \
    -o -name Makefile.in \) -exec touch -d "@$later" {} +
}

# Each library builds in its own folder of $work with the environment that
# build_arch sets up; its output goes to $work/<name>.log.
build_zlib() {
  # The Debian tarball has no win32 makefile; the library is its C files.
  cd "$work/zlib"
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite \
           infback inffast inflate inftrees trees uncompr zutil; do
    $CC $CFLAGS -c "$f.c" -o "$f.o"
  done
  $AR rcs "$prefix/lib/libz.a" ./*.o
  cp zlib.h zconf.h "$prefix/include/"
}

build_png() {
  cd "$work/libpng1.6"
  ./configure "${conf[@]}"
  make -j"$jobs" libpng16.la
  cp .libs/libpng16.a "$prefix/lib/libpng16.a"
  cp png.h pngconf.h pnglibconf.h "$prefix/include/"
}

build_jpeg() {
  mkdir -p "$work/jpeg-build"
  cd "$work/jpeg-build"
  cmake -G Ninja -S "$work/libjpeg-turbo" -B . \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$CFLAGS -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_JPEG8=ON \
    -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON
  ninja -j"$jobs" jpeg-static
  cp libjpeg.a "$prefix/lib/libjpeg.a"
  cp jconfig.h "$work/libjpeg-turbo/jpeglib.h" "$work/libjpeg-turbo/jmorecfg.h" \
     "$work/libjpeg-turbo/jerror.h" "$prefix/include/"
}

build_ogg() {
  cd "$work/libogg"
  ./configure "${conf[@]}"
  make -j"$jobs" -C src libogg.la
  make -C include install
  cp src/.libs/libogg.a "$prefix/lib/"
}

build_vorbis() {
  cd "$work/libvorbis"
  ./configure "${conf[@]}" --with-ogg="$prefix"
  make -j"$jobs" -C lib libvorbis.la libvorbisfile.la libvorbisenc.la
  make -C include install
  cp lib/.libs/libvorbis.a lib/.libs/libvorbisfile.a lib/.libs/libvorbisenc.a "$prefix/lib/"
}

build_theora() {
  # The hand-written x86 code of this version is not clean on Win64's
  # LLP64 model; the C decoder is fast enough for the engine's movies.
  cd "$work/libtheora"
  ./configure "${conf[@]}" --with-ogg="$prefix" --disable-asm \
    --disable-examples --disable-oggtest --disable-vorbistest \
    --disable-sdltest --disable-spec
  make -j"$jobs" -C lib
  make -C include install
  cp lib/.libs/libtheora.a lib/.libs/libtheoradec.a lib/.libs/libtheoraenc.a "$prefix/lib/"
}

# The environment of one architecture's builds in $work.
arch_env() {
  arch="$1" work="$2"
  local host="$arch-w64-mingw32"
  prefix="$work/out"
  local cflags="-O2 -g0"
  # Same SSE2 arithmetic as the engine's i686 build.
  [ "$arch" = "i686" ] && cflags="$cflags -msse2 -mfpmath=sse"
  export CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib"
  export CFLAGS="$cflags" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  conf=(--host="$host" --prefix="$prefix" --disable-shared --enable-static
        --disable-dependency-tracking)
}

# Builds each named library in turn, each in a process of its own (so that
# errexit holds inside it), logged to $work/<name>.log.
chain() {
  local name
  for name in "$@"; do
    if ! bash "$here/deps.sh" --build-one "$name" "$arch" "$work" >"$work/$name.log" 2>&1; then
      echo "deps: building $name for $arch failed; the end of its log:" >&2
      tail -n 30 "$work/$name.log" >&2
      return 1
    fi
  done
}

build_arch() {
  arch_env "$1" "$2"
  mkdir -p "$prefix/include" "$prefix/lib"
  local name
  for name in zlib libpng1.6 libjpeg-turbo libogg libvorbis libtheora; do
    unpack "$name" "$work"
  done
  # Configure scripts are serial: independent libraries build side by side.
  local pids=() pid failed=0
  chain zlib png & pids+=($!)
  chain jpeg & pids+=($!)
  chain ogg & pid=$!
  wait "$pid" || return 1
  chain vorbis & pids+=($!)
  chain theora & pids+=($!)
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  return $failed
}

if [ "${1:-}" = "--build-one" ]; then
  arch_env "$3" "$4"
  "build_$2"
  exit 0
fi

mkdir -p "$VORNEL_CACHE"
if all_built; then
  link_current
  log "up to date in $deps"
  exit 0
fi

# One builder at a time per cache (test.sh and a developer may race).
exec 8>"$VORNEL_CACHE/.deps.lock"
flock 8
if all_built; then
  link_current
  log "up to date in $deps"
  exit 0
fi

# Source packages: download once, keep for rebuilds.
src="$VORNEL_CACHE/sources-$key"
if [ ! -e "$src/.complete" ]; then
  log "downloading source packages"
  rm -rf "$src"
  mkdir -p "$src"
  # (apt's notes about downloading as root are noise here: kept for failures)
  if ! (cd "$src" && apt-get source -qq --download-only "${PACKAGES[@]}") >"$src/.apt.log" 2>&1; then
    cat "$src/.apt.log" >&2
    echo "deps: apt-get source failed (are source packages enabled? run scripts/setup.sh)" >&2
    exit 1
  fi
  touch "$src/.complete"
fi

tmp="$(mktemp -d "$VORNEL_CACHE/.deps-build.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
start=$SECONDS
pids=()
for arch in $ARCHS; do
  [ -e "$deps/$arch/.built" ] && continue
  mkdir -p "$tmp/$arch"
  log "building $arch"
  ( build_arch "$arch" "$tmp/$arch" ) &
  pids+=("$!")
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
[ "$failed" = 0 ] || exit 1

for arch in $ARCHS; do
  [ -d "$tmp/$arch/out" ] || continue
  rm -rf "$deps/$arch"
  mkdir -p "$deps"
  mv "$tmp/$arch/out" "$deps/$arch"
  printf '%s\n' "${PACKAGES[@]}" >"$deps/$arch/VERSIONS"
  touch "$deps/$arch/.built"
done
link_current
log "built in $((SECONDS - start)) s into $deps"
