#!/usr/bin/env bash
# Window test of the real client under a virtual X server: the window's title, size and minimum
# size as the X server holds them, the page loaded and asking for the status, nothing created but
# the data folder, a screenshot that is not blank, and a close that ends the process with 0.
#   window_test.sh KORVALEN CLOSE_WINDOW
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec bash "$(dirname "$0")/../../tests/support/virtual_display.sh" bash "$0" --inside "$@"
fi
client=$2
close_window=$3
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
fail() { echo "FAIL: $*"; echo "--- client's standard error:"; cat "$work/stderr" 2>/dev/null; exit 1; }

. "$(dirname "$0")/desktop_session.sh"
export KORVALEN_TRACE_COMMANDS=1

"$client" 2>"$work/stderr" &
pid=$!

window_id() { xwininfo -root -tree | awk '/"Korvalen Varozur"/ { print $1; exit }'; }
# A client that has ended shows nothing more: its error is reported at once.
window_or_end() { [ -n "$(window_id)" ] || ! kill -0 "$pid" 2>/dev/null; }
wait_for 120 window_or_end || true
[ -n "$(window_id)" ] || fail "no window titled \"Korvalen Varozur\" appeared"
id=$(window_id)

name=$(xprop -id "$id" _NET_WM_NAME WM_NAME)
grep -q '^_NET_WM_NAME(UTF8_STRING) = "Korvalen Varozur"$' <<<"$name" || fail "title: $name"
grep -q '^WM_NAME(.*) = "Korvalen Varozur"$' <<<"$name" || fail "title: $name"
role=$(xprop -id "$id" WM_WINDOW_ROLE)
grep -q '"main"' <<<"$role" || fail "window label: $role"

info=$(xwininfo -id "$id")
grep -q 'Width: 480$' <<<"$info" || fail "width: $(echo "$info" | grep Width)"
grep -q 'Height: 860$' <<<"$info" || fail "height: $(echo "$info" | grep Height)"
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 380 by 520' <<<"$hints" || fail "minimum size: $hints"

asked_status() { grep -q '^korvalen: command get_status at' "$work/stderr"; }
wait_for 120 asked_status || fail "the page never asked for the status"
first=$(grep -m1 '^korvalen: command get_status at' "$work/stderr" | awk '{ print $5 }')
echo "first get_status after $first ms"

# Let the page draw what the status answered, then check the window is not one flat colour.
shot=${KORVALEN_WINDOW_SHOT:-$PWD/window_test.png}
drawn() {
  import -window "$id" "$shot" 2>/dev/null &&
    [ "$(/usr/bin/identify -format '%k' "$shot")" -gt 50 ]
}
wait_for 120 drawn || fail "the window stayed blank ($(/usr/bin/identify -format '%k' "$shot") colours)"
echo "screenshot: $shot ($(/usr/bin/identify -format '%k colours, %wx%h' "$shot"))"

"$close_window" "$id"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 120 ended || fail "the client did not end after its window was closed"
set +e
wait "$pid"
rc=$?
set -e
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"

[ -d "$data" ] || fail "no data folder $data"
unexpected=$(find "$HOME" -mindepth 1 | grep -v -x -e "$HOME/.local" -e "$XDG_DATA_HOME" \
  | grep -v -e "^$data\$" -e "^$data/" || true)
[ -z "$unexpected" ] || fail "created outside the data folder: $unexpected"
[ ! -e "$data/state.json" ] || fail "the start wrote state.json"
echo "window test passed"
