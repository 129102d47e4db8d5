#!/usr/bin/env bash
# Window test of the shell's bridge across documents under a virtual X server (reload_window):
# a document that goes on to another with a call still held by the program is answered late, and
# that answer reaches no call of the new document, which gets the answer of its own call.
#   reload_test.sh RELOAD_WINDOW
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec bash "$(dirname "$0")/../../../../tests/support/virtual_display.sh" bash "$0" --inside "$@"
fi
program=$2
. "$(dirname "$0")/window_session.sh"

"$program" 2>"$work/stderr" &
pid=$!
reported() { grep -q '^reload_window: the second document got' "$work/stderr" || ! kill -0 "$pid" 2>/dev/null; }
end=$((SECONDS + 120))
until reported; do
  [ $SECONDS -lt $end ] || fail "the second document reported nothing"
  sleep 0.1
done
got=$(grep '^reload_window: the second document got' "$work/stderr" || true)
[ "$got" = 'reload_window: the second document got "nouveau"' ] || fail "${got:-the program ended}"
[ "$(grep -c '^korvalen: command slow at' "$work/stderr")" -eq 2 ] || fail "not one slow call a document"
echo "reload test passed"
