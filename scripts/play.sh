#!/usr/bin/env bash
# Sets the machine up, builds the game and runs it under wine64 on the
# user's X display ($DISPLAY).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

no_display() {
  echo "play: no X display to play on: set DISPLAY (for example DISPLAY=:0) and run scripts/play.sh again." >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || no_display

bash "$here/setup.sh"
xdpyinfo >/dev/null 2>&1 || no_display
. "$here/wine-env.sh"
. "$here/build-lib.sh"
vornel_build_host_tools
vornel_build x86_64 VornelGame

# The game reads "data\" relative to the current folder.
cd "$VORNEL_ROOT"
exec "$WINE64" "$VORNEL_BUILD/x86_64/VornelGame.exe" "$@"
