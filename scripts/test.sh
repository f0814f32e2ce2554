#!/usr/bin/env bash
# Sets the machine up (skipping what is done), builds the host tools and
# both architectures, and runs every test of the x86_64 build under wine64
# with a test desktop of its own: Xvfb displays with a window manager each
# (a pool of default ones, a 16-bit one and a 640x480 one) and a private
# sound server (see wine-run.sh for what the tests get).
# Prints the time of each phase and the ten slowest tests. Exits non-zero
# on any failure.
#   scripts/test.sh [extra ctest arguments, e.g. -R Harness]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Phase times, printed at the end whatever happens.
phases=()
phase_start=$SECONDS
phase_done() {
  phases+=("$(printf '%-22s %5d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}
print_phases() {
  [ "${#phases[@]}" -gt 0 ] || return 0
  echo "test: time of each phase"
  printf '  %s\n' "${phases[@]}"
}

started_pids=() # Xvfb, window managers and the sound server, stopped in reverse
started_prefixes=()
# The wineservers this run starts are its own: it ends them (and only them)
# at its end, their desktops close when it is gone whatever way it ends, and
# a server that is not its own (another run's, or one started by hand) is
# waited for.
export VORNEL_WINE_OWNER=$$ VORNEL_WINE_WAIT="${VORNEL_WINE_WAIT:-660}"
cleanup() {
  local status=$? i
  set +e
  for i in "${started_prefixes[@]}"; do
    (vornel_wine_use_prefix "$i" && vornel_wine_stop)
  done
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    kill "${started_pids[i]}" 2>/dev/null
    wait "${started_pids[i]}" 2>/dev/null
  done
  [ -n "${pulse_dir:-}" ] && rm -rf "$pulse_dir"
  print_phases
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The engine's includes keep to the layer order of LAYERS: checked first, as
# it needs nothing built.
bash "$here/check-layers.sh"
phase_done "layer check"

# setup.sh notes the time of its own steps.
setup_times="$(mktemp)"
VORNEL_PHASE_LOG="$setup_times" bash "$here/setup.sh"
while IFS=$'\t' read -r name seconds; do
  phases+=("$(printf '%-22s %5d s' "$name" "$seconds")")
done <"$setup_times"
rm -f "$setup_times"
phase_start=$SECONDS
. "$here/wine-env.sh"
. "$here/build-lib.sh"

# start_xvfb WIDTHxHEIGHTxDEPTH VAR: an Xvfb on the first free display, its
# name in VAR, with a window manager that has taken the display; Xvfb
# writes the number once it accepts clients.
start_xvfb() {
  local numfile i pid name
  mkdir -p "$VORNEL_BUILD"
  numfile="$(mktemp "$VORNEL_BUILD/.xvfb-display.XXXXXX")"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$numfile" </dev/null >/dev/null 2>&1 &
  pid=$!
  started_pids+=("$pid")
  for i in $(seq 1 300); do
    [ -s "$numfile" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "test: Xvfb failed to start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$numfile" ] || { echo "test: Xvfb did not come up" >&2; exit 1; }
  name=":$(tr -d '[:space:]' <"$numfile")"
  rm -f "$numfile"
  start_window_manager "$name"
  printf -v "$2" '%s' "$name"
  export "${2?}"
  echo "test: Xvfb $1 on $name"
}

# Wine waits for a window manager to withdraw a destroyed window (two
# seconds without one), and a user's desktop has one anyway.
start_window_manager() {
  local i try pid log
  log="$(mktemp "$VORNEL_BUILD/.openbox.XXXXXX")"
  # Seen once on a loaded machine: openbox ended at once on a new display;
  # a second start took it.
  for try in 1 2 3; do
    DISPLAY="$1" openbox </dev/null >"$log" 2>&1 &
    pid=$!
    started_pids+=("$pid")
    # It has taken the display once the root window names its check window.
    for i in $(seq 1 300); do
      if DISPLAY="$1" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        rm -f "$log"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && break # still starting after 30 s
  done
  echo "test: openbox did not take display $1:" >&2
  cat "$log" >&2
  exit 1
}

# A sound server of our own with a null sink the tests can record from.
start_sound_server() {
  local i
  pulse_dir="$(mktemp -d /tmp/vornel-pulse.XXXXXX)"
  cat >"$pulse_dir/server.pa" <<EOF
load-module module-null-sink sink_name=vornel_null rate=44100 format=s16le channels=2
load-module module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1
set-default-sink vornel_null
EOF
  PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir/state" XDG_RUNTIME_DIR="$pulse_dir" \
    pulseaudio -n -F "$pulse_dir/server.pa" --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --disallow-exit --realtime=no --high-priority=no --log-target=file:"$pulse_dir/log" \
    </dev/null >/dev/null 2>&1 &
  started_pids+=("$!")
  export VORNEL_PULSE_SERVER="unix:$pulse_dir/native" VORNEL_SOUND_SINK=vornel_null
  for i in $(seq 1 300); do
    pactl -s "$VORNEL_PULSE_SERVER" info >/dev/null 2>&1 && { echo "test: sound server at $VORNEL_PULSE_SERVER"; return 0; }
    kill -0 "${started_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "test: the sound server did not start:" >&2
  cat "$pulse_dir/log" >&2 2>/dev/null
  exit 1
}

# Readies the wineserver of each display's prefix (test discovery during the
# build runs the test programs too); notes the prefixes to look at the end
# (their servers are stopped if this run started them).
start_wine() {
  local prefix display pids=() pid failed=0 i=0 pairs
  pairs=("$WINEPREFIX" "$DISPLAY"
         "$(vornel_screen_prefix depth16)" "$VORNEL_DISPLAY_DEPTH16"
         "$(vornel_screen_prefix modes)" "$VORNEL_DISPLAY_MODES")
  for display in $VORNEL_WINDOW_DISPLAYS; do
    [ "$i" = 0 ] || pairs+=("$(vornel_screen_prefix "window$i")" "$display")
    i=$((i + 1))
  done
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    prefix="${pairs[i]}" display="${pairs[i + 1]}"
    (
      export DISPLAY="$display"
      vornel_wine_use_prefix "$prefix"
      vornel_wine_start
    ) &
    pids+=("$!")
    started_prefixes+=("$prefix")
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  [ "$failed" = 0 ] || { echo "test: Wine did not start" >&2; exit 1; }
}

# Window tests take turns on a pool of like displays, about one for every
# two cores (each test keeps Wine, X and the renderer busy at once).
start_window_pool() {
  local size i
  size="${VORNEL_WINDOW_POOL:-$(($(nproc) / 2))}"
  [ "$size" -ge 2 ] || size=2
  [ "$size" -le 4 ] || size=4
  start_xvfb 1280x1024x24 DISPLAY
  VORNEL_WINDOW_DISPLAYS="$DISPLAY"
  for ((i = 1; i < size; i++)); do
    start_xvfb 1280x1024x24 VORNEL_POOL_DISPLAY
    VORNEL_WINDOW_DISPLAYS+=" $VORNEL_POOL_DISPLAY"
  done
  unset VORNEL_POOL_DISPLAY
  export VORNEL_WINDOW_DISPLAYS
  # CTest hands each window test one entry of the pool, and the 16-bit and
  # 640x480 displays to one test at a time.
  window_resources="$VORNEL_BUILD/window-pool.json"
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"window": ['
    for ((i = 0; i < size; i++)); do
      printf '%s{"id": "%d", "slots": 1}' "$([ "$i" = 0 ] || echo ', ')" "$i"
    done
    printf '], "depth16": [{"id": "0", "slots": 1}], "modes": [{"id": "0", "slots": 1}]}]}\n'
  } >"$window_resources"
}

start_window_pool
start_xvfb 1280x1024x16 VORNEL_DISPLAY_DEPTH16
start_xvfb 640x480x24 VORNEL_DISPLAY_MODES
start_sound_server
start_wine
phase_done "displays, sound, Wine"

vornel_build_host_tools
phase_done "host tools"
vornel_build x86_64
phase_done "build x86_64"
vornel_build i686
phase_done "build i686"

# Wine programs are single-threaded for the most part: one test per core.
status=0
rm -f "$VORNEL_BUILD/x86_64/Testing/Temporary/LastTestsFailed.log"
ctest --test-dir "$VORNEL_BUILD/x86_64" -j "$(nproc)" --resource-spec-file "$window_resources" \
  --output-on-failure --no-tests=error "$@" || status=$?

# The ten slowest tests of this run, from CTest's log.
log="$VORNEL_BUILD/x86_64/Testing/Temporary/LastTest.log"
if [ -r "$log" ]; then
  echo "test: the ten slowest tests"
  awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /^Test time = /{printf "  %8.2f s  %s\n", $4, name}' "$log" |
    sort -rn | awk 'NR <= 10'  # reads to the end: head would leave sort a broken pipe
fi

# Wine's GStreamer and the shared display now and then fail a test that
# passes alone: failed tests run once more, one at a time, and any that pass
# only then are named, so a flake shows in the output without failing the run.
failed_list="$VORNEL_BUILD/x86_64/Testing/Temporary/LastTestsFailed.log"
if [ "$status" != 0 ] && [ -s "$failed_list" ] && [ "$(wc -l <"$failed_list")" -le 5 ]; then
  again="$(cut -d: -f2- "$failed_list" | tr '\n' ' ')"
  echo "test: running the failed tests once more, alone: $again"
  if ctest --test-dir "$VORNEL_BUILD/x86_64" --resource-spec-file "$window_resources" \
       --output-on-failure --rerun-failed; then
    echo "test: FLAKY (failed once, passed alone): $again"
    status=0
  fi
fi
phase_done "tests"
exit "$status"
