# Sourced by the end-to-end scripts: a program started the way a user
# starts the game (scripts/play.sh) on the test display, driven with keys
# and the control program, checked on screenshots, exit codes and sound
# recorded from a null sink of its own.
# The caller sets play (scripts/play.sh), program (the .exe), control
# (VnGameControl.exe), caption (the window's) and run_seconds (the time
# its waits may take in all, short of its CTest limit), then sources this; it
# counts failures in $failures and ends with its verdict.
# Keys go in through XTEST (xdotool): under this Wine every present makes
# the key state resync from the X server, which drops keys held with
# SendInput.
[ -n "${DISPLAY:-}" ] || { echo "e2e: no DISPLAY" >&2; exit 1; }
. "$(dirname "$play")/wine-env.sh"
vornel_test_settings
# The display CTest handed out from the test pool, if any.
vornel_use_pool_display || true
work="$(mktemp -d)"
failures=0
pid="" recorder="" module=""
cleanup() {
  [ -n "$recorder" ] && kill -INT "$recorder" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e FAIL: $*"; failures=$((failures + 1)); }

# Screens are awaited until a deadline, not for a number of screenshots: on
# a busy machine the program's first frame comes late and a screenshot
# takes longer, both by how busy it is. SCREEN_SECONDS is a screen's time
# after its start or key: with eight busy processes beside the run the
# title came within 7 s of a start (its window within 2 s), other screens
# within 1 s of their key. run_seconds after the start of the run ends
# every wait, so that a run whose screens never come still gives its own
# verdict before CTest ends it.
SCREEN_SECONDS=60
now_ms() { date +%s%3N; }
run_started=$(now_ms)
seconds() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }
# The time of the last start, from which the first screen after it is
# timed; other screens are timed from their wait (after their key).
started=""

# deadline_after <ms>: a wait that began then ends by SCREEN_SECONDS after
# it, or by the end of the run's time (in deadline).
deadline_after() {
  deadline=$(($1 + SCREEN_SECONDS * 1000))
  [ $deadline -le $((run_started + run_seconds * 1000)) ] || deadline=$((run_started + run_seconds * 1000))
}

# within <what> <command...>: runs the command until it succeeds, and says
# how long that took, or until the deadline (waited: the milliseconds).
within() {
  what="$1"; shift
  since=${started:-$(now_ms)} started=""
  deadline_after "$since"
  while :; do
    "$@" && { waited=$(($(now_ms) - since)); echo "e2e: $what came after $(seconds $waited) s"; return 0; }
    waited=$(($(now_ms) - since))
    [ $((since + waited)) -lt $deadline ] || return 1
  done
}

# Sound: a null sink of our own, when the test sound server runs.
sound=0
if [ -n "${VORNEL_PULSE_SERVER:-}" ]; then
  export PULSE_SERVER="$VORNEL_PULSE_SERVER"
  sink="vornel_e2e_$$"
  module="$(pactl load-module module-null-sink sink_name="$sink" rate=44100 format=s16le channels=2)" && sound=1
  export PULSE_SINK="$sink"
fi

# Starts the program and finds its window: its client area's place on the
# screen in ox and oy.
start_program() {
  started=$(now_ms) program_started=$started
  VORNEL_PLAY_PREFIX="$WINEPREFIX" VORNEL_PLAY_EXE="$program" bash "$play" >"$work/program.log" 2>&1 &
  pid=$!
  rect="$($VORNEL_WINE_WRAP "$WINE64" "$control" rect "$caption" 2>/dev/null | tr -d '\r')"
  set -- $rect
  [ $# = 4 ] || { fail "no window named $caption"; return 1; }
  echo "e2e: the window came after $(seconds $(($(now_ms) - started))) s"
  ox=$1 oy=$2
  [ "$3 $4" = "640 480" ] || fail "client size $3 x $4"
  # A player clicks into a window that did not take the focus: the window
  # manager gives a new window the focus only when nothing else on the
  # display was used since, and an inactive program waits in its key test.
  # The pointer leaves first: a move to where it already is never ends the
  # wait for the move (about 15 s), and windows open in the same place.
  xdotool mousemove 0 0
  xdotool mousemove --sync $((ox + 320)) $((oy + 240)) click 1
}

close_program() { $VORNEL_WINE_WRAP "$WINE64" "$control" close "$caption"; }

# Waits up to 6 s for the program to end; checks its exit code.
expect_exit_0() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 60 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then fail "$1: still running"; kill "$pid"; wait "$pid"; pid=""; return; fi
  wait "$pid"; rc=$?; pid=""
  [ "$rc" = 0 ] || fail "$1: exit code $rc"
}

# hold <key> <command...>: holds the key while the command runs (programs
# sample keys once a frame, and a Direct3D frame can take long here).
hold() {
  key="$1"; shift
  xdotool keydown "$key"
  "$@"; held=$?
  xdotool keyup "$key"
  return $held
}

shot() { import -window root -crop "640x480+$ox+$oy" +repage "$work/$1.png"; }

# near <shot> <x> <y> <r> <g> <b>: the pixel within 24 per channel.
near() {
  got="$(convert "$work/$1.png" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:)"
  set -- "$@" $got
  awk -v r="$4" -v g="$5" -v b="$6" -v R="$7" -v G="$8" -v B="$9" 'function d(a, b) { return a > b ? a - b : b - a }
    BEGIN { exit !(d(r, R) <= 24 && d(g, G) <= 24 && d(b, B) <= 24) }'
}
pixel() { near "$1" "$2" "$3" "$4" "$5" "$6" || fail "$7: ($2,$3) is $got, want $4 $5 $6"; }

# await <shot> <x> <y> <r> <g> <b> <what>: screenshots until the screen
# shows the pixel (a screen comes up after a start or a key).
await() {
  within "$7" shot_near "$@" && return 0
  fail "$7: ($2,$3) is $got after $(seconds $waited) s, want $4 $5 $6"
  return 1
}
shot_near() { shot "$1"; near "$1" "$2" "$3" "$4" "$5" "$6"; }

# white <shot> <x> <y> <w> <h> <what>: some white text in the region.
white() {
  n="$(convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -fill black +opaque white -fill white -opaque white \
       -format '%[fx:int(mean*w*h)]' info:)"
  [ "$n" -gt 10 ] || fail "$6: no text in $4x$5+$2+$3"
}

# shirt_x <shot> <row>: the x of the game's player picture (kiddy.bmp) on
# a screenshot, from its shirt on that row of the screen (the shirt starts
# 5 pixels into the picture); -999 when no shirt is seen.
shirt_x() {
  convert "$work/$1.png" -crop "640x1+0+$2" +repage -depth 8 txt:- | awk -F '[,:() ]+' '
    function d(a, b) { return a > b ? a - b : b - a }
    /^[0-9]+,0:/ && d($3, 48) <= 24 && d($4, 96) <= 24 && d($5, 208) <= 24 { print $1 - 5; found = 1; exit }
    END { if (!found) print -999 }'
}

# ---- Sound: 44.1 kHz, 16-bit stereo from the sink's monitor ----
# A recording is read while it grows, in windows of 0.05 s (the catch sound
# lasts 0.15 s), until what is listened for has come or its deadline. The
# recorder asks for 20 ms pieces: without a latency of its own it gets the
# monitor in pieces of two seconds, so a sound played shortly before the
# recording was looked at had often not reached its file.
SOUND_BYTES_PER_SECOND=176400
SOUND_WINDOW_BYTES=8820
recorded_bytes() { wc -c <"$work/$1.raw" 2>/dev/null || echo 0; }
# Whole windows only.
recorded_windows() { b=$(recorded_bytes "$1"); echo $((b - b % SOUND_WINDOW_BYTES)); }
at_seconds() { awk -v b="$1" -v r=$SOUND_BYTES_PER_SECOND 'BEGIN { printf "%.2f", b / r }'; }
# record <name>: starts recording before a start or a key, and waits for
# its first bytes: a new null sink runs in blocks of two seconds until a
# recorder asks for less, and its monitor gives nothing for up to that
# long, so a sound played then would be missing or come late. recorded:
# the time of the recording's first byte, in ms.
record() {
  parec -d "$sink.monitor" --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw >"$work/$1.raw" &
  recorder=$! recorded=$(now_ms)
  hold_recording "$1" 1 "the $1 recording" || return
  b=$(recorded_bytes "$1") now=$(now_ms)
  echo "e2e: the $1 recording began after $(seconds $((now - recorded))) s"
  recorded=$((now - b * 1000 / SOUND_BYTES_PER_SECOND))
}
stop_record() { kill -INT "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; recorder=""; }
# levels <name> <from> <to>: "<byte> <RMS>" of each window of the recording
# between the two bytes (window bounds, both channels together).
levels() {
  tail -c +$(($2 + 1)) "$work/$1.raw" | head -c $(($3 - $2)) | od -An -v -td2 -w2 |
    awk -v at="$2" -v w=$SOUND_WINDOW_BYTES 'BEGIN { n = w / 2 }
      { sum += $1 * $1 } ++k == n { printf "%d %.6f\n", at, sqrt(sum / n) / 32768; at += w; sum = 0; k = 0 }'
}
# await_sound <name> <limit> <what> [<ms> <event>]: reads the recording as it
# grows until a window of it is louder (RMS) than the limit, and says where
# in the recording that window starts (sound_at, in bytes) and how long
# after the event (at the time given) that was; fails once the recording
# has run for a screen's time without one.
await_sound() {
  deadline_after "$recorded"
  scanned=0 loudest=0 sound_at=-
  while :; do
    now=$(now_ms)
    have=$(recorded_windows "$1")
    if [ "$have" -gt "$scanned" ]; then
      found="$(levels "$1" "$scanned" "$have" | awk -v l="$2" -v m="$loudest" '
        $2 + 0 > m + 0 { m = $2 } $2 + 0 > l + 0 { print $1, $2; found = 1; exit } END { if (!found) printf "- %.6f\n", m }')"
      sound_at=${found% *} loudest=${found#* } scanned=$have
      if [ "$sound_at" != - ]; then
        after=""
        [ $# -ge 5 ] && after=", $(at_seconds $(((recorded - $4) * SOUND_BYTES_PER_SECOND / 1000 + sound_at))) s after $5"
        echo "e2e: $3 came after $(at_seconds "$sound_at") s of its recording$after (RMS $loudest over 0.05 s)"
        return 0
      fi
    fi
    [ "$now" -lt "$deadline" ] || break
    sleep 0.1
  done
  fail "$3: no 0.05 s of the $(at_seconds "$scanned") s recorded is above RMS $2 (the loudest $loudest)"
  return 1
}
# hold_recording <name> <bytes> <what>: waits until the recording holds the
# bytes; fails when it has not by a screen's time.
hold_recording() {
  deadline_after "$(now_ms)"
  while [ "$(recorded_bytes "$1")" -lt "$2" ]; do
    if [ "$(now_ms)" -ge "$deadline" ] || ! kill -0 "$recorder" 2>/dev/null; then
      fail "$3: the $1 recording holds $(recorded_bytes "$1") bytes, less than the $2 awaited"
      return 1
    fi
    sleep 0.1
  done
}
# sound_lasts <name> <seconds> <limit> <what>: the RMS of the seconds of the
# recording from where await_sound found the sound, above the limit (music
# goes on; a single blip would not).
sound_lasts() {
  to=$(awk -v s="$2" -v w=$SOUND_WINDOW_BYTES -v at="$sound_at" 'BEGIN { printf "%d", at + int(s * 20 + 0.5) * w }')
  hold_recording "$1" "$to" "$4" || return
  level="$(levels "$1" "$sound_at" "$to" | awk '{ sum += $2 * $2; n++ } END { printf "%.6f", n ? sqrt(sum / n) : 0 }')"
  echo "e2e: RMS $1 $level over the $2 s from $(at_seconds "$sound_at") s"
  awk -v v="$level" -v l="$3" 'BEGIN { exit !(v + 0 > l + 0) }' || fail "$4 (RMS $level over $2 s, want above $3)"
}
# quiet_for <name> <seconds> <limit> <what>: once the recording holds the
# seconds after this call, no window of it louder than the limit. Waiting
# for them keeps the check from passing on a recording that had not yet
# reached the time it is about.
quiet_for() {
  to=$(awk -v s="$2" -v w=$SOUND_WINDOW_BYTES -v r=$SOUND_BYTES_PER_SECOND -v ms=$(($(now_ms) - recorded)) \
    'BEGIN { b = (ms / 1000 + s) * r; printf "%d", (int(b / w) + 1) * w }')
  hold_recording "$1" "$to" "$4" || return
  have=$(recorded_windows "$1")
  loudest="$(levels "$1" 0 "$have" | awk '$2 + 0 > m + 0 { m = $2 } END { printf "%.6f", m }')"
  echo "e2e: RMS $1: the loudest 0.05 s of $(at_seconds "$have") s is $loudest"
  awk -v v="$loudest" -v l="$3" 'BEGIN { exit !(v + 0 < l + 0) }' || fail "$4 (RMS $loudest over 0.05 s, want below $3)"
}
