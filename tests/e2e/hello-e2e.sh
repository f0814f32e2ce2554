#!/bin/sh
# The README's example program (examples/hello), started the way the README
# says: its window and Japanese caption, the picture moving from frame to
# frame, the sound it plays, Esc ending it with exit 0, and its log.
# Usage: hello-e2e.sh <play.sh> <VornelHello.exe> <VnGameControl.exe>
set -u
play="$1" program="$2" control="$3" caption="こんにちは" run_seconds=100 # CTest: 120
. "$(dirname "$0")/e2e-kit.sh"
root="$(cd "$(dirname "$play")/.." && pwd)"
rm -f "$root/Log.txt"

[ $sound = 1 ] && record hello
start_program || exit 1
# The picture is drawn at y 215: its shirt crosses row 245.
first_picture() { shot first; first=$(shirt_x first 245); [ "$first" != -999 ]; }
within "the picture" first_picture || fail "no picture on the screen after $(seconds $waited) s"
# Later frames show it elsewhere (at the right edge its shirt is off the
# screen for a frame).
i=0 later=$first
while { [ "$later" = -999 ] || [ "$later" = "$first" ]; } && [ $i -lt 20 ]; do
  sleep 0.1
  shot later
  later=$(shirt_x later 245)
  i=$((i + 1))
done
echo "e2e: the picture at x $first, then at x $later"
[ "$later" != -999 ] && [ "$later" != "$first" ] || fail "the picture did not move ($first, then $later)"
# The blip of the first frame: 150 ms of a tone in the recording, and one
# every 160 frames after it.
if [ $sound = 1 ]; then
  await_sound hello 0.005 "the sound" "$program_started" "the start"
  stop_record
fi
hold Escape expect_exit_0 "Esc"

# Log.txt in the folder it started in, in code page 932.
if [ -r "$root/Log.txt" ]; then
  iconv -f CP932 -t UTF-8 "$root/Log.txt" | grep -q 'ＣＯＭの初期化' ||
    fail "Log.txt holds no start-up line in code page 932"
else
  fail "no Log.txt in $root"
fi

[ $failures = 0 ] && echo "e2e: all checks passed"
exit $((failures > 0))
