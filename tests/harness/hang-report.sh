#!/bin/sh
# A program that outlives VORNEL_HANG_REPORT: the wrapper backtraces its
# threads with the program's own functions named, and the program, left
# running, ends as it would have.
#   hang-report.sh WINE_RUN HARNESS_EXE
set -u
wine_run="$1" exe="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/vornel-hang.XXXXXX")"
trap 'rm -rf "$work"' EXIT
done_file="$work/done"
# The child sees the file through Wine's Z: drive.
VORNEL_HANG_REPORT=1 VORNEL_HANG_REPORT_DONE="Z:$(printf '%s' "$done_file" | tr / '\\')" \
  "$wine_run" "$exe" --gtest_filter=HarnessChild.StandsStillForTheHangReport >"$work/out" 2>&1 &
run=$!
waited=0
until grep -q 'StandStillUntilTheFileExists' "$work/out" 2>/dev/null || [ "$waited" -ge 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
: >"$done_file"
wait "$run"
status=$?
cat "$work/out"
fail() { echo "hang-report: $1" >&2; exit 1; }
[ "$status" = 0 ] || fail "the program ended with status $status after the report"
grep -q "still runs after 1 s; its threads:" "$work/out" || fail "no report"
grep -q "^\[  PASSED  \] 1 test" "$work/out" || fail "the child did not run to its end"
# The child's own frame, named from its symbols, under its test body.
grep -q "in vn_test_harness (+0x[0-9a-f]*) .*StandStillUntilTheFileExists" "$work/out" || fail "the waiting frame is not named"
grep -q "HarnessChild_StandsStillForTheHangReport_Test::TestBody" "$work/out" || fail "the test body is not named"
echo "hang-report: named and went on"
