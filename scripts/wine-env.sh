# Sourced by the scripts that run Windows programs: the Wine environment of
# the tests and of play.
VORNEL_CACHE="${VORNEL_CACHE:-$HOME/.cache/vornel}"
export WINEPREFIX="${WINEPREFIX:-$VORNEL_CACHE/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No crash debugger: a crashing program must exit non-zero.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8
WINE64="${WINE64:-/usr/lib/wine/wine64}"
WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver64}"
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
