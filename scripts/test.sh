#!/usr/bin/env bash
# Sets the machine up (skipping what is done), builds the host tools and
# both architectures, and runs every test of the x86_64 build under wine64
# on an Xvfb display of its own. Exits non-zero on any failure.
#   scripts/test.sh [extra ctest arguments, e.g. -R Harness]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

bash "$here/setup.sh"
. "$here/wine-env.sh"
. "$here/build-lib.sh"

xvfb_pid=""
started_server=0
cleanup() {
  [ "$started_server" = 1 ] && vornel_wine_stop
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# A 24-bit screen (the desktop then reports 32 bits per pixel) on the first
# free display; Xvfb writes the number once it accepts clients.
start_xvfb() {
  local numfile="$VORNEL_BUILD/.xvfb-display" i
  mkdir -p "$VORNEL_BUILD"
  : >"$numfile"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for i in $(seq 1 300); do
    [ -s "$numfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "test: Xvfb failed to start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$numfile" ] || { echo "test: Xvfb did not come up" >&2; exit 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$numfile")"
  echo "test: Xvfb on $DISPLAY"
}

start_xvfb
# Test discovery during the build runs the test programs too.
vornel_wineserver_running || started_server=1
vornel_wine_start

start=$SECONDS
vornel_build_host_tools
vornel_build x86_64
vornel_build i686
echo "test: built in $((SECONDS - start)) s"

# Wine programs are single-threaded for the most part: one test per core.
ctest --test-dir "$VORNEL_BUILD/x86_64" -j "$(nproc)" --output-on-failure --no-tests=error "$@"
