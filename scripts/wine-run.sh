#!/usr/bin/env bash
# Runs one Windows program under wine64 with the tests' environment (the
# CTest emulator of the x86_64 build). The first call readies the prefix
# and a persistent, warmed-up wineserver (see wine-env.sh); later calls
# start no process but the program.
set -u
here="${BASH_SOURCE[0]%/*}"
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
. "$here/wine-env.sh"
export TZ="${TZ:-UTC}"
vornel_wine_start || { echo "wine-run: Wine did not start" >&2; exit 125; }
exec "$WINE64" "$@"
