#!/usr/bin/env bash
# The single running client, under a virtual X server: a second start ends at once with 0 and
# brings the running client's window to the front (above a window that covered it); a client
# killed outright leaves its lock file, which does not keep the next start from running.
#   single_instance_test.sh KORVALEN CLOSE_WINDOW
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec bash "$(dirname "$0")/../../tests/support/virtual_display.sh" bash "$0" --inside "$@"
fi
client=$2
close_window=$3
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.stderr; do echo "--- $f:"; cat "$f"; done
  exit 1
}

. "$(dirname "$0")/desktop_session.sh"

start() { "$client" 2>"$work/$1.stderr" & pids+=($!); }
alive() { kill -0 "$1" 2>/dev/null; }
ended() { ! alive "$1"; }
# The root's shown children, top first (the server's stacking order; no window manager here).
stacking() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
  done
}
client_windows() { xwininfo -root -tree | awk '/"Korvalen Varozur"/ { print $1 }'; }
one_window() { [ "$(client_windows | wc -l)" -eq 1 ]; }
on_top() { [ "$(stacking | head -1)" = "$1" ]; }

start first
first=${pids[-1]}
wait_for 120 one_window || fail "the first client showed no window"
window=$(client_windows)

# Another program's window over the client's, as a game or a browser would be.
xmessage -geometry 1280x1024+0+0 -title cover "par-dessus" 2>/dev/null &
pids+=($!)
cover_window() { xwininfo -root -tree | awk '/"cover"/ { print $1; exit }'; }
covered() { [ -n "$(cover_window)" ] && on_top "$(cover_window)"; }
wait_for 120 covered || fail "the covering window did not come on top: $(stacking | tr '\n' ' ')"

start second
second=${pids[-1]}
wait_for 120 ended "$second" || fail "the second start did not end"
set +e
wait "$second"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "the second start ended with $rc"
wait_for 120 on_top "$window" || fail "the running client's window stayed under the other one"
one_window || fail "a second window appeared: $(client_windows | tr '\n' ' ')"
alive "$first" || fail "the first client ended"
echo "second start: ended with 0, the running window brought to the front"

kill -9 "$first"
wait "$first" 2>/dev/null || true
[ -e "$data/instance.lock" ] || fail "no lock file in $data"
gone() { [ -z "$(client_windows)" ]; }
wait_for 120 gone || fail "the killed client's window stayed"

start third
third=${pids[-1]}
wait_for 120 one_window || fail "after a killed client, the next start showed no window"
alive "$third" || fail "after a killed client, the next start ended"
"$close_window" "$(client_windows)"
wait_for 120 ended "$third" || fail "the client did not end after its window was closed"
set +e
wait "$third"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "single instance test passed"
