#!/bin/sh
# A start that finds the prefix's wineserver not its own (another run's, or
# one serving another display) fails with exit 125 and leaves that server,
# and what runs in it, as it was.
#   wine-owner.sh WINE_RUN HARNESS_EXE
set -u
wine_run="$1" exe="$2"
. "$(dirname "$wine_run")/wine-env.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/vornel-owner.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "wine-owner: $1" >&2; exit 1; }
quick="--gtest_filter=Harness.LiteralsAreShiftJis"

# The prefix's own server, readied as for any test.
"$wine_run" "$exe" "$quick" >"$work/own" 2>&1 || { cat "$work/own"; fail "the first start failed"; }
read -r pid _ <"$VORNEL_SERVER_NOTE" || fail "no server noted"

# expect_refused <what> <env assignments...>
expect_refused() {
  what="$1"
  shift
  env VORNEL_WINE_WAIT=0 "$@" "$wine_run" "$exe" "$quick" >"$work/out" 2>&1
  status=$?
  cat "$work/out"
  [ "$status" = 125 ] || fail "$what: exit status $status, want 125"
  grep -q "is not this run's" "$work/out" || fail "$what: no word of whose the server is"
  read -r comm <"/proc/$pid/comm" 2>/dev/null && [ "${comm#wineserver}" != "$comm" ] ||
    fail "$what: the server $pid has ended"
  read -r now _ <"$VORNEL_SERVER_NOTE" && [ "$now" = "$pid" ] || fail "$what: the server was replaced"
}

# Another test run's start, on the same display (pid 1 stands for a run
# that is still alive).
expect_refused "another run" VORNEL_WINE_OWNER=1
# A start for another display.
if [ -n "${VORNEL_DISPLAY_MODES:-}" ] && [ "$VORNEL_DISPLAY_MODES" != "${DISPLAY:-}" ]; then
  expect_refused "another display" DISPLAY="$VORNEL_DISPLAY_MODES"
fi
echo "wine-owner: the server was left as it was"
