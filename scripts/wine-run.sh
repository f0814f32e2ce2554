#!/usr/bin/env bash
# Runs one Windows program under wine64 with the tests' environment (the
# CTest emulator of the x86_64 build). The first call readies the prefix
# and a persistent, warmed-up wineserver (see wine-env.sh); later calls
# start no process but the program and a relay of its output.
#
# The test environment scripts/test.sh provides (each part falls back to
# the plain one when its variable is unset, e.g. ctest run by hand):
#   VORNEL_DISPLAY_DEPTH16  display for tests whose suite name contains
#                           "Depth16Window" (16 bits per pixel)
#   VORNEL_DISPLAY_MODES    display for "ModesWindow" suites (640x480,
#                           where Wine can switch modes)
#   VORNEL_WINDOW_DISPLAYS  the pool of default displays that the other
#                           "Window" suites take turns on (see wine-env.sh);
#                           without a display from the pool they run one
#                           at a time on DISPLAY
#   VORNEL_PULSE_SERVER     the private sound server (its null sink is
#                           VORNEL_SOUND_SINK); VORNEL_SOUND_CONFIG=silent
#                           in a test's environment gives it no sound device
set -u
here="${BASH_SOURCE[0]%/*}"
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
. "$here/wine-env.sh"
vornel_test_settings
export TZ="${TZ:-UTC}"

# The display a test runs on follows its suite name, which CTest passes in
# the filter (listing the tests needs no display of its own).
listing=0
vornel_pick_display() {
  local arg filter="" screen="" display="" given=""
  for arg in "$@"; do
    case "$arg" in
      --gtest_list_tests) listing=1 ;;
      --gtest_filter=*) filter="${arg#--gtest_filter=}" ;;
    esac
  done
  [ "$listing" = 0 ] || return 0
  filter="${filter%%-*}" # the positive patterns
  case "$filter" in
    *Depth16Window*) screen=depth16 display="${VORNEL_DISPLAY_DEPTH16:-}" given="${CTEST_RESOURCE_GROUP_0_DEPTH16:-}" ;;
    *ModesWindow*) screen=modes display="${VORNEL_DISPLAY_MODES:-}" given="${CTEST_RESOURCE_GROUP_0_MODES:-}" ;;
    *Window*) vornel_use_pool_display || serial_lock="$VORNEL_MAIN_PREFIX.window-lock"; return 0 ;;
    *) return 0 ;;
  esac
  if [ -n "$display" ] && [ "$display" != "${DISPLAY:-}" ]; then
    export DISPLAY="$display"
    vornel_wine_use_prefix "$(vornel_screen_prefix "$screen")"
  fi
  # Without CTest's resource (ctest run by hand) they take turns here.
  [ -n "$given" ] || serial_lock="$WINEPREFIX.window-lock"
}

# Sound goes to the private server; the silent configuration has none at
# all, and ALSA no devices, so opening a sound device fails as on a machine
# without sound.
vornel_pick_sound() {
  local conf="$VORNEL_CACHE/sound"
  [ -e "$conf/alsa-empty.conf" ] || { mkdir -p "$conf" && : >"$conf/alsa-empty.conf"; }
  export ALSA_CONFIG_PATH="$conf/alsa-empty.conf"
  if [ "${VORNEL_SOUND_CONFIG:-}" = silent ]; then
    [ -e "$conf/client-silent.conf" ] || echo "autospawn = no" >"$conf/client-silent.conf"
    export PULSE_SERVER="unix:$conf/no-server/native"
    export PULSE_CLIENTCONFIG="$conf/client-silent.conf"
  elif [ -n "${VORNEL_PULSE_SERVER:-}" ]; then
    export PULSE_SERVER="$VORNEL_PULSE_SERVER"
  fi
}

# Copies the program's output through; ends with 3 when there was none.
vornel_relay() {
  local c=""
  LC_ALL=C IFS= read -r -d '' -n 1 c || [ -n "$c" ] || return 3
  printf '%s' "$c"
  exec cat
}

serial_lock=""
vornel_pick_display "$@"
vornel_pick_sound
vornel_wine_start || { echo "wine-run: Wine did not start" >&2; exit 125; }
run=($VORNEL_WINE_WRAP "$WINE64")
# (-o: the program and what it starts do not keep the lock)
[ -z "$serial_lock" ] || run=(flock -o "$serial_lock" $VORNEL_WINE_WRAP "$WINE64")
"${run[@]}" "$@" | vornel_relay
status=("${PIPESTATUS[@]}")
# A program that ends before printing anything must say how it ended (an
# empty list of tests is no news).
if [ "${status[1]}" = 3 ] && { [ "$listing" = 0 ] || [ "${status[0]}" != 0 ]; }; then
  echo "wine-run: $1 ended with exit status ${status[0]} and no output" >&2
elif [ "${status[0]}" != 0 ]; then
  # Tells a failed test (1) from a crash after its last line (the low byte
  # of the exception code, e.g. 5 for an access violation).
  echo "wine-run: $1 ended with exit status ${status[0]}" >&2
fi
exit "${status[0]}"
