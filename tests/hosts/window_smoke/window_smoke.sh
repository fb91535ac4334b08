#!/usr/bin/env bash
# The window host under a virtual display: a test page completes invocation round trips and
# cannot navigate away; the real window is titled "Quorvelin" and closing it ends the process
# with status 0; a database path that cannot be opened ends it with status 101 and the
# start-up failure texts in order.
#
#   window_smoke.sh <window_smoke_app> <quorvelin> <close_window>
set -uo pipefail
# -noreset: by default the server resets when its last client goes, and a window opened while it
# does cannot open the display (each step below starts once the one before has closed).
if [[ -z ${QUORVELIN_SMOKE_DISPLAY:-} ]]; then
  exec env QUORVELIN_SMOKE_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" "$@"
fi
smoke_app=$1 quorvelin=$2 close_window=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVELIN_SHELL=window
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

wait_for_line() {  # file pattern seconds
  for _ in $(seq $((10 * $3))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# 1. Round trips through the test page.
"$smoke_app" >"$work/smoke.out" 2>"$work/smoke.err" &
pid=$!
if wait_for_line "$work/smoke.out" '^report: ' 60; then
  report=$(sed -n 's/^report: //p' "$work/smoke.out")
  for expected in '"host":"window"' '"echoed":{"ok":true,"value":{"request_id":"req_' \
      '"text":"ping"}' \
      '"unreadable":{"ok":false,"error":"invalid args `request` for command `smoke_echo`: invalid type: integer `1`, expected a string"}' \
      '"unknown":{"ok":false,"error":"Command no_such_command not found"}' \
      '"wrongKey":{"ok":false,"error":"Invalid invoke key"}' '"location":"quorvelin://app/index.html"'; do
    [[ $report == *"$expected"* ]] || fail "test page report lacks $expected: $report"
  done
else
  fail "the test page never reported"; cat "$work/smoke.err" >&2
fi
"$close_window" Quorvelin 30 || { fail "no window titled Quorvelin (test build)"; kill "$pid"; }
wait "$pid"; status=$?
[[ $status -eq 0 ]] || fail "test build ended with status $status after close"

# 2. The real executable: its window, closed by the user, ends with status 0.
mkdir -p "$work/data"
XDG_DATA_HOME="$work/data" "$quorvelin" >"$work/app.out" 2>"$work/app.err" &
pid=$!
"$close_window" Quorvelin 60 || { fail "no window titled Quorvelin"; kill "$pid"; }
wait "$pid"; status=$?
[[ $status -eq 0 ]] || { fail "quorvelin ended with status $status after close"; cat "$work/app.err" >&2; }

# 3. A database that cannot be opened: status 101 and the start-up failure texts in order.
mkdir -p "$work/broken/com.quorvelin.desktop/quorvelin.db"
XDG_DATA_HOME="$work/broken" timeout 60 "$quorvelin" >"$work/broken.out" 2>"$work/broken.err"
status=$?
[[ $status -eq 101 ]] || fail "a directory as database ended with status $status, not 101"
grep -q '^Failed to setup app: error encountered during setup hook: Failed to initialise database: ' \
  "$work/broken.err" || { fail "start-up failure texts missing"; cat "$work/broken.err" >&2; }

if [[ $failures -eq 0 ]]; then echo "window smoke: 3 passed, 0 failed"; exit 0; fi
echo "window smoke: $failures failed" >&2
exit 1
