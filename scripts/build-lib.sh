# Sourced by test.sh and play.sh: configures and builds the host tools and
# the cross builds in $VORNEL_BUILD (default build/ in the repository).
VORNEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VORNEL_BUILD="${VORNEL_BUILD:-$VORNEL_ROOT/build}"

# Native tools first: later build steps run them.
vornel_build_host_tools() {
  cmake -G Ninja -S "$VORNEL_ROOT/tools" -B "$VORNEL_BUILD/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$VORNEL_BUILD/host" "$@"
}

# vornel_build ARCH [targets...]: only the x86_64 build runs its tests (32-bit
# programs cannot execute here), so only it gets the Wine emulator and the
# test programs; the i686 build is the shipping engine and game.
# Debug information costs a third of each compile and most of each link
# (every test program links the whole engine): VORNEL_DEBUG_INFO=1 asks for it.
vornel_build() {
  local arch="$1"
  shift
  local emulator="" tests=OFF flags="-O2 -DNDEBUG"
  [ "$arch" = x86_64 ] && emulator="$VORNEL_ROOT/scripts/wine-run.sh" tests=ON
  [ "${VORNEL_DEBUG_INFO:-0}" = 1 ] && flags="-O2 -g -DNDEBUG"
  cmake -G Ninja -S "$VORNEL_ROOT" -B "$VORNEL_BUILD/$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$VORNEL_ROOT/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DVORNEL_TESTS="$tests" \
    -DVORNEL_DEPS_PREFIX="$(bash "$VORNEL_ROOT/scripts/deps.sh" --prefix "$arch")" \
    -DVORNEL_HOST_TOOLS="$VORNEL_BUILD/host" \
    -DVORNEL_TEST_EMULATOR="$emulator" >/dev/null
  ninja -C "$VORNEL_BUILD/$arch" "$@"
}
