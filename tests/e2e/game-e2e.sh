#!/bin/sh
# The game end to end, started the way a user starts it (scripts/play.sh)
# on the test display: screenshots of the three screens checked at places
# whose colours the asset generator knows, the exit code of every way out,
# and the music recorded from a sink of its own.
# Usage: game-e2e.sh <play.sh> <game.exe> <VnGameControl.exe> [--no-text]
# --no-text leaves out the checks of printed text.
# Keys go in through XTEST (xdotool): under this Wine every present makes
# the key state resync from the X server, which drops keys held with
# SendInput.
set -u
play="$1" game="$2" control="$3"
text=1
[ "${4:-}" = --no-text ] && text=0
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

# Music: a null sink of our own, when the test sound server runs.
sound=0
if [ -n "${VORNEL_PULSE_SERVER:-}" ]; then
  export PULSE_SERVER="$VORNEL_PULSE_SERVER"
  sink="vornel_game_$$"
  module="$(pactl load-module module-null-sink sink_name="$sink" rate=44100 format=s16le channels=2)" && sound=1
  export PULSE_SINK="$sink"
fi

start_game() {
  VORNEL_PLAY_PREFIX="$WINEPREFIX" VORNEL_PLAY_EXE="$game" bash "$play" >"$work/game.log" 2>&1 &
  pid=$!
  rect="$($VORNEL_WINE_WRAP "$WINE64" "$control" rect 2>/dev/null | tr -d '\r')" || { fail "no game window"; return 1; }
  set -- $rect
  ox=$1 oy=$2
  [ "$3 $4" = "640 480" ] || fail "client size $3 x $4"
  # A player clicks into a window that did not take the focus: the window
  # manager gives a new window the focus only when nothing else on the
  # display was used since, and an inactive game waits in its key test.
  xdotool mousemove --sync $((ox + 320)) $((oy + 240)) click 1
}

# Waits up to 6 s for the game to end; checks its exit code.
expect_exit_0() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 60 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then fail "$1: still running"; kill "$pid"; wait "$pid"; pid=""; return; fi
  wait "$pid"; rc=$?; pid=""
  [ "$rc" = 0 ] || fail "$1: exit code $rc"
}

# hold <key> <command...>: holds the key while the command runs (the game
# samples keys once a frame, and a Direct3D frame can take long here).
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

# await <shot> <x> <y> <r> <g> <b> <what> <tries>: screenshots until the
# screen shows the pixel (a screen comes up after a start or a key).
await() {
  i=0
  while [ $i -lt "$8" ]; do
    shot "$1"
    near "$1" "$2" "$3" "$4" "$5" "$6" && return 0
    i=$((i + 1))
  done
  fail "$7: ($2,$3) is $got, want $4 $5 $6"
  return 1
}

# white <shot> <x> <y> <w> <h> <what>: some white text in the region.
white() {
  n="$(convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -fill black +opaque white -fill white -opaque white \
       -format '%[fx:int(mean*w*h)]' info:)"
  [ "$n" -gt 10 ] || fail "$6: no text in $4x$5+$2+$3"
}

# The sky of the play field at a row: the generator's gradient.
sky() { awk -v y="$1" 'BEGIN { t = y / 429; printf "%d %d %d", 80 + t * 112, 144 + t * 80, 224 + t * 31 }'; }

rms() { sox -t raw -r 44100 -e signed -b 16 -c 2 "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
record() { parec -d "$sink.monitor" --format=s16le --rate=44100 --channels=2 --raw >"$work/$1.raw" & recorder=$!; }
stop_record() { sleep 0.2; kill -INT "$recorder"; wait "$recorder" 2>/dev/null; recorder=""; }

# ---- A whole game: title, play, result, Z ----
[ $sound = 1 ] && record title
start_game || exit 1
await title 5 5 40 56 144 "the title screen" 40
sleep 0.5
[ $sound = 1 ] && stop_record
pixel title 5 5 40 56 144 "title sky"
pixel title 320 470 80 160 64 "title ground"
pixel title 20 150 63 96 174 "title sky beside the caption" # no black: the title covers the screen
[ $sound = 1 ] && record play
hold z await play 637 100 $(sky 100) "the play field" 40
pixel play 614 460 48 96 208 "the player's shirt at (590, 430)"
for y in 100 250 400; do pixel play 637 "$y" $(sky "$y") "play-field sky at the right edge"; done
pixel play 637 470 80 160 64 "play-field ground"
[ $text = 1 ] && white play 0 0 160 20 "score text"
sleep 1
[ $sound = 1 ] && stop_record
hold Escape await result 40 410 208 208 216 "the low-score picture at (20, 360)" 40
pixel result 320 120 0 0 0 "the cleared result screen"
[ $text = 1 ] && white result 0 240 300 30 "the score line"
[ $text = 1 ] && white result 0 460 120 20 "the Z line"
hold z expect_exit_0 "Z on the result screen"
if [ $sound = 1 ]; then
  quiet="$(rms "$work/title.raw")" music="$(rms "$work/play.raw")"
  echo "e2e: RMS title $quiet, play $music"
  awk -v q="$quiet" 'BEGIN { exit !(q < 0.001) }' || fail "sound on the title screen (RMS $quiet)"
  awk -v m="$music" 'BEGIN { exit !(m > 0.02) }' || fail "no music after Z (RMS $music)"
fi

# The player's x on a play-field shot: its shirt starts 5 pixels in, rows
# 454 to 471 of the screen; -999 when no shirt is seen.
player_x() {
  convert "$work/$1.png" -crop 640x1+0+460 +repage -depth 8 txt:- | awk -F '[,:() ]+' '
    function d(a, b) { return a > b ? a - b : b - a }
    /^[0-9]+,0:/ && d($3, 48) <= 24 && d($4, 96) <= 24 && d($5, 208) <= 24 { print $1 - 5; found = 1; exit }
    END { if (!found) print -999 }'
}

# ---- The game's pace: a held key moves the player 5 pixels a frame ----
# At the display's 60 Hz that is about 300 pixels a second; the band is
# wide (15 to 120 frames' worth: the key's way in and a busy machine cost
# frames), far from the few frames or the hundreds a second of a game
# that does not keep the display's pace.
now_ms() { date +%s%3N; }
speed_check() {
  to_play || return
  t0=$(now_ms)
  xdotool keydown Left; sleep 0.5; xdotool keyup Left
  t1=$(now_ms)
  shot pace
  x=$(player_x pace)
  moved=$((590 - x))
  rate=$((moved * 1000 / (t1 - t0)))
  echo "e2e: $1: Left held $((t1 - t0)) ms moved the player $moved pixels ($rate a second)"
  [ "$x" != -999 ] || fail "$1: no player on the play field after holding Left"
  [ "$rate" -ge 75 ] && [ "$rate" -le 600 ] || fail "$1: the player moves $rate pixels a second, want about 300"
  $VORNEL_WINE_WRAP "$WINE64" "$control" close
  expect_exit_0 "closed after the pace check"
}

# ---- The close box on each screen ----
to_title() { start_game && await title 5 5 40 56 144 "the title screen" 40; }
to_play() { to_title && hold z await play 637 100 $(sky 100) "the play field" 40; }
to_result() { to_play && hold Escape await result 40 410 208 208 216 "the result screen" 40; }
for screen in title play result; do
  to_$screen
  $VORNEL_WINE_WRAP "$WINE64" "$control" close
  expect_exit_0 "closed on the $screen screen"
done

speed_check "pace"

[ $failures = 0 ] && echo "e2e: all checks passed"
exit $((failures > 0))
