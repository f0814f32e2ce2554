#!/bin/sh
# The game end to end, started the way a user starts it (scripts/play.sh)
# on the test display: screenshots of the three screens checked at places
# whose colours the asset generator knows, the exit code of every way out,
# and the music recorded from a sink of its own.
# Usage: game-e2e.sh <play.sh> <game.exe> <VnGameControl.exe> [--no-text]
# --no-text leaves out the checks of printed text.
set -u
text=1
[ "${4:-}" = --no-text ] && text=0
play="$1" program="$2" control="$3" caption="ポロンタ" run_seconds=240 # CTest: 300
. "$(dirname "$0")/e2e-kit.sh"

# The sky of the play field at a row: the generator's gradient.
sky() { awk -v y="$1" 'BEGIN { t = y / 429; printf "%d %d %d", 80 + t * 112, 144 + t * 80, 224 + t * 31 }'; }

# ---- A whole game: title, play, result, Z ----
[ $sound = 1 ] && record title
start_program || exit 1
await title 5 5 40 56 144 "the title screen"
# From the start until half a second into the title: nothing plays.
if [ $sound = 1 ]; then
  quiet_for title 0.5 0.001 "a silent title screen"
  stop_record
fi
pixel title 5 5 40 56 144 "title sky"
pixel title 320 470 80 160 64 "title ground"
pixel title 20 150 63 96 174 "title sky beside the caption" # no black: the title covers the screen
[ $sound = 1 ] && record play
key_at=$(now_ms)
hold z await play 637 100 $(sky 100) "the play field"
pixel play 614 460 48 96 208 "the player's shirt at (590, 430)"
for y in 100 250 400; do pixel play 637 "$y" $(sky "$y") "play-field sky at the right edge"; done
pixel play 637 470 80 160 64 "play-field ground"
[ $text = 1 ] && white play 0 0 160 20 "score text"
# The music from Z on, for a second.
if [ $sound = 1 ]; then
  await_sound play 0.02 "the music" "$key_at" "Z" && sound_lasts play 1 0.02 "music after Z"
  stop_record
fi
hold Escape await result 40 410 208 208 216 "the low-score picture at (20, 360)"
pixel result 320 120 0 0 0 "the cleared result screen"
[ $text = 1 ] && white result 0 240 300 30 "the score line"
[ $text = 1 ] && white result 0 460 120 20 "the Z line"
hold z expect_exit_0 "Z on the result screen"

# ---- The game's pace: a held key moves the player 5 pixels a frame ----
# At the display's 60 Hz that is about 300 pixels a second; the band is
# wide (15 to 120 frames' worth: the key's way in and a busy machine cost
# frames), far from the few frames or the hundreds a second of a game
# that does not keep the display's pace. A machine with more work than
# processors (a loaded suite) gives the game only its share of them: the
# floor shrinks by that share (processors over the last minute's load),
# the ceiling never.
pace_floor() {
  awk -v cores="$(nproc)" -v load="$(cut -d ' ' -f 1 /proc/loadavg)" \
    'BEGIN { share = load > cores ? cores / load : 1; printf "%d %.1f %d", 75 * share, load, cores }'
}
speed_check() {
  to_play || return
  t0=$(now_ms)
  xdotool keydown Left; sleep 0.5; xdotool keyup Left
  t1=$(now_ms)
  shot pace
  x=$(shirt_x pace 460) # the player's shirt: rows 454 to 471
  moved=$((590 - x))
  rate=$((moved * 1000 / (t1 - t0)))
  set -- "$1" $(pace_floor)
  echo "e2e: $1: Left held $((t1 - t0)) ms moved the player $moved pixels ($rate a second; floor $2 at load $3 on $4 processors)"
  [ "$x" != -999 ] || fail "$1: no player on the play field after holding Left"
  [ "$rate" -ge "$2" ] && [ "$rate" -le 600 ] || fail "$1: the player moves $rate pixels a second, want about 300"
  close_program
  expect_exit_0 "closed after the pace check"
}

# ---- The close box on each screen ----
to_title() { start_program && await title 5 5 40 56 144 "the title screen"; }
to_play() { to_title && hold z await play 637 100 $(sky 100) "the play field"; }
to_result() { to_play && hold Escape await result 40 410 208 208 216 "the result screen"; }
for screen in title play result; do
  to_$screen
  close_program
  expect_exit_0 "closed on the $screen screen"
done

speed_check "pace"

[ $failures = 0 ] && echo "e2e: all checks passed"
exit $((failures > 0))
