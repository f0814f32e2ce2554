#!/bin/sh
# Records the test sink while the test program plays one capture sequence
# and checks the spans the host checker finds in the recording.
# Usage: capture-test.sh <emulator> <vn_test_sound.exe> <sndcheck> <test>
#                        [--saw <frames>] <span>...
# Each span is "hz ms rms" (rms 0: checked for presence and length only),
# in the order they sound; the recording must hold exactly these.
# With --saw, the recording also holds a looped saw of that period (see
# SawWav in VnSoundTestKit.h) that must repeat without a break.
# Exit 77 (skipped) without the private sound server or in the silent run.
emulator="$1" exe="$2" check="$3" test="$4"
shift 4
saw=""
if [ "${1:-}" = --saw ]; then
  saw="$2"
  shift 2
fi
spans="$*"
[ -n "${VORNEL_PULSE_SERVER:-}" ] && [ -n "${VORNEL_SOUND_SINK:-}" ] || exit 77
[ "${VORNEL_SOUND_CONFIG:-}" = silent ] && exit 77
[ -x "$check" ] || { echo "capture-test: no checker at $check" >&2; exit 1; }
# A sink of its own (like the test sink), so that the other sound tests
# running meanwhile are not recorded.
export PULSE_SERVER="$VORNEL_PULSE_SERVER"
sink="vornel_capture_$$"
module="$(pactl load-module module-null-sink sink_name="$sink" rate=44100 format=s16le channels=2)" || exit 1
record_and_check() {
parec -d "$sink.monitor" --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw >"$raw" &
recorder=$!
sleep 0.3
PULSE_SINK="$sink" VORNEL_CAPTURE_PLAY=1 "$emulator" "$exe" --gtest_filter="$test"
played=$?
# The recorder loses its tail unless it runs on a while.
sleep 2
kill -INT "$recorder"
wait "$recorder"
[ "$played" = 0 ] || { echo "capture-test: the player failed ($played)" >&2; return 2; }
"$check" "$raw" >"$raw.spans" || return 2
cat "$raw.spans"
# Lengths within 100 ms (drop-outs of a late mixer allowed for), levels
# within 4%, pitch within 5%.
awk -v want="$spans" '
  function near(v, want, tol) { return v >= want * (1 - tol) && v <= want * (1 + tol) }
  function span(i, hz, ms, rms) {
    if (!(i in start)) { print "missing span " i; bad = 1; return }
    # A drop-out either delays the rest or skips it.
    len = stop[i] - start[i]
    if (len - dropped[i] > ms + 100 || len < ms - 100) { print "span " i ": " len " ms less " dropped[i] ", want " ms; bad = 1 }
    # A short blip is only checked for presence and length: a few ms of a
    # late mixer at its edges already move its averages by several per cent.
    if (!rms) return
    if (!near(level[i], rms, 0.04)) { print "span " i ": RMS " level[i] ", want " rms; bad = 1 }
    if (!near(freq[i], hz, 0.05)) { print "span " i ": " freq[i] " Hz, want " hz; bad = 1 }
  }
  $1 == "span" { n++; start[n] = $2; stop[n] = $3; level[n] = $4; freq[n] = $5; dropped[n] = $6 }
  END {
    count = split(want, w, " ") / 3
    if (n != count) { print n " spans, want " count; bad = 1 }
    for (i = 1; i <= count; i++) span(i, w[3 * i - 2], w[3 * i - 1], w[3 * i])
    exit bad
  }' "$raw.spans" || return 1
  [ -z "$saw" ] || saw_check
}

# The saw climbs by 2 a frame from -period to period - 2 (left channel read),
# so each value tells the frame's place in the period, and frame number less
# place stays the same from frame to frame. A late mixer on a busy machine
# moves it by a few frames, or by a stretch of silence (up to 60 ms) it
# inserts: up to 10 ms more than that stretch is let pass. Anything else (a
# loop that replays old data moves it by half its period) is a break.
saw_check() {
od -An -v -td2 -w4 "$raw" | awk -v period="$saw" '
  function ms(frame) { return int(frame * 1000 / 44100) }
  { v = $1 + 0 }
  v == 0 { zeros++; next }
  {
    offset = (NR - int((v + period) / 2)) % period
    if (offset < 0) offset += period
    if (seen) {
      moved = (offset - last + period) % period
      if (moved > period / 2) moved -= period
      if (moved < -441 || moved > zeros + 441 || zeros > 2646) {
        printf "saw: a break at %d ms, from %d to %d after %d silent frames\n", ms(NR), before, v, zeros
        bad = 1
      }
      if (v < before - 30000) wraps++
    }
    seen = 1; last = offset; before = v; zeros = 0
  }
  END {
    printf "saw: %d wraps\n", wraps
    exit (bad || wraps < 6)
  }'
}

raw="$(mktemp)"
trap 'rm -f "$raw" "$raw.spans"; pactl unload-module "$module"' EXIT
# A machine busy with other tests can stall the mixer for longer than the
# checks allow: up to three recordings before calling it a failure.
for try in 1 2 3; do
  record_and_check && exit 0
  [ $? = 2 ] && exit 1
  echo "capture-test: recording $try did not match"
done
exit 1
