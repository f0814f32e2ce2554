#!/usr/bin/env bash
# Runs one Windows program under wine64 with the tests' environment (the
# CTest emulator of the x86_64 build). The first call readies the prefix
# and a warmed-up wineserver (see wine-env.sh: under test.sh it lasts the
# run, by hand two minutes after the last program started); later calls start no process but the program
# and a relay of its output. It never ends a wineserver: one that is not
# its own (another display's, a test run's) makes it fail with exit 125.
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
#   VORNEL_HANG_REPORT      seconds before a program still running has its
#                           threads backtraced (default 75; 0: never)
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
# A program that outlives VORNEL_HANG_REPORT seconds has every thread
# backtraced on stderr: a hang then says where it stood. The default of 75
# comes before the tests' own watchdog ends a hung test at 100 s, with time
# left for the report (about 8 s on a busy machine), and after what the
# slowest tests take on one; a test that only runs long gets a report and
# goes on, as the debugger detaches afterwards. (The tests' settings turn
# winedbg off for crashes; the report lifts that for its own use.)
report_after="${VORNEL_HANG_REPORT:-75}"
vornel_hang_report() {
  local nap exe="${1##*/}" info
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep "$report_after" </dev/null >/dev/null 2>&1 &
  nap=$!
  wait "$nap" || return 0
  trap '' TERM # a report once begun is finished
  local dbg=(env WINEDLLOVERRIDES="${WINEDLLOVERRIDES//winedbg.exe=d/}" WINEDEBUG=-all timeout 60
             $VORNEL_WINE_WRAP "$WINE64" winedbg.exe)
  echo "wine-run: $1 still runs after $report_after s; its threads:" >&2
  info="$("${dbg[@]}" --command "info thread" </dev/null 2>/dev/null)"
  # Every process of that program name, each thread of it in turn.
  printf '%s\n' "$info" | awk -v exe="$exe" '
    /^[0-9a-f]+ / { if (on) print "detach"; on = ($2 == exe); if (on) print "attach 0x" $1; next }
    on && /^\t/ { print "bt 0x" $1 }
    END { if (on) print "detach" }' | "${dbg[@]}" 2>&1 | vornel_name_frames "$1" >&2
}

# The debugger finds no names in the program itself (no debug information):
# its frames, "in <module> (+0x<offset>)", get the nearest symbol from nm.
vornel_name_frames() {
  local nm=x86_64-w64-mingw32-nm objdump=x86_64-w64-mingw32-objdump base module
  base="$("$objdump" -p "$1" 2>/dev/null | awk '$1 == "ImageBase" { print $2 }')"
  if [ -z "$base" ]; then
    cat
    return
  fi
  module="${1##*/}"
  awk -v module="${module%.exe}" -v base="$base" '
      function hex(s,   i, v) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        return v
      }
      # (sections, ".text" and the like, share their first function'"'"'s address)
      FILENAME != "-" { if (substr($3, 1, 1) != ".") { at[n] = $1 + 0; $1 = ""; $2 = ""; name[n++] = substr($0, 3) } next }
      {
        if (match($0, " in " module " \\(\\+0x[0-9a-fA-F]+\\)")) {
          where = hex(base) + hex(substr($0, RSTART + length(module) + 9, RLENGTH - length(module) - 10))
          lo = 0; hi = n - 1
          while (lo < hi) { mid = int((lo + hi + 1) / 2); if (at[mid] <= where) lo = mid; else hi = mid - 1 }
          if (n && at[lo] <= where) $0 = $0 " " name[lo] sprintf("+0x%x", where - at[lo])
        }
        print
      }' <("$nm" -C -t d --defined-only "$1" 2>/dev/null | sort -n) -
}
watcher=""
if [ "$listing" = 0 ] && [ "$report_after" != 0 ]; then
  vornel_hang_report "$1" &
  watcher=$!
fi
"${run[@]}" "$@" | vornel_relay
status=("${PIPESTATUS[@]}")
if [ -n "$watcher" ]; then
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
fi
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
