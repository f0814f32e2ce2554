#!/usr/bin/env bash
# Runs one Windows program under wine64 (the CTest emulator of the x86_64 build).
# The first call starts a persistent wineserver and warms the prefix up with
# its streams on /dev/null, so that Wine's service processes never hold the
# caller's output pipe open.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-env.sh"
export TZ="${TZ:-UTC}"
mkdir -p "$(dirname "$WINEPREFIX")"
if ! "$WINESERVER" -k0 >/dev/null 2>&1 && false; then :; fi
if [ ! -e "$WINEPREFIX/.vornel-ready" ] || ! pgrep -u "$(id -u)" -f "wineserver" >/dev/null 2>&1; then
  (
    exec 9>"$(dirname "$WINEPREFIX")/.wine-start.lock"
    flock 9
    if ! pgrep -u "$(id -u)" -f "wineserver" >/dev/null 2>&1; then
      "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- &
      "$WINE64" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      touch "$WINEPREFIX/.vornel-ready"
    fi
  )
fi
exec "$WINE64" "$@"
