#!/usr/bin/env bash
# Sets the machine up, builds the game and runs it under wine64 on the
# user's X display ($DISPLAY), in a Wine prefix of its own (the tests'
# are others): a game and the tests never share a wineserver, and play
# ends none.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

no_display() {
  echo "play: no X display to play on: set DISPLAY (for example DISPLAY=:0) and run scripts/play.sh again." >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || no_display

# VORNEL_PLAY_EXE: a game program already built, run as it is (the
# end-to-end tests run their builds of the game this way).
if [ -z "${VORNEL_PLAY_EXE:-}" ]; then
  bash "$here/setup.sh"
fi
xdpyinfo >/dev/null 2>&1 || no_display
. "$here/wine-env.sh"
. "$here/build-lib.sh"
exe="${VORNEL_PLAY_EXE:-}"
if [ -z "$exe" ]; then
  # Building the game also draws and synthesises its files into data/;
  # the example program comes along, for a player who writes their own.
  vornel_build_host_tools
  vornel_build x86_64 VornelGame VornelHello
  exe="$VORNEL_BUILD/x86_64/VornelGame.exe"
fi
if [ -n "${VORNEL_PLAY_PREFIX:-}" ]; then
  # The end-to-end tests play in their display's prefix, served as the
  # tests' programs are.
  vornel_wine_use_prefix "$VORNEL_PLAY_PREFIX"
  vornel_wine_start
else
  # Wine starts the game's server and ends it a few seconds after the game.
  vornel_wine_use_prefix "$VORNEL_CACHE/wineprefix-play"
  vornel_wine_prefix
  vornel_play_display_check
fi

# The game reads "data\" relative to the current folder (VORNEL_PLAY_DIR
# names another, for a program of one's own); its exit code is play's.
cd "${VORNEL_PLAY_DIR:-$VORNEL_ROOT}"
exec $VORNEL_WINE_WRAP "$WINE64" "$exe" "$@"
