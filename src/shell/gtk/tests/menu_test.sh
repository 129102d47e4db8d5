#!/usr/bin/env bash
# Window test of the shell's menu and keys under a virtual X server, on a page of its own
# (menu_window): in a release build a right click beside the page's controls opens no menu (the
# engine's own offers to reload the page or leave it), F5 and Ctrl+R reload nothing, and a right
# click in a text field still opens the menu that copies and pastes.
#   menu_test.sh MENU_WINDOW X_INPUT release|debug
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec bash "$(dirname "$0")/../../../../tests/support/virtual_display.sh" bash "$0" --inside "$@"
fi
program=$2
input=$3
build=$4
. "$(dirname "$0")/window_session.sh"
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

"$program" 2>"$work/stderr" &
pid=$!
window_id() { xwininfo -root -tree | awk '/"Fenêtre de menu"/ { print $1; exit }'; }
calls() { grep -c "^korvalen: command $1 at" "$work/stderr" || true; }
loaded() { [ "$(calls loaded)" -ge 1 ] || ! kill -0 "$pid" 2>/dev/null; }
wait_for 120 loaded || true
[ "$(calls loaded)" -ge 1 ] || fail "the page never loaded"
id=$(window_id)
[ -n "$id" ] || fail "no window titled \"Fenêtre de menu\""
# The web view takes input once it has drawn the page.
drawn() {
  import -window "$id" "$work/shot.png" 2>/dev/null &&
    [ "$(/usr/bin/identify -format '%k' "$work/shot.png")" -gt 10 ]
}
wait_for 120 drawn || fail "the window stayed blank"

# The windows on the screen: a menu is one of its own, above the program's.
shown() {
  xwininfo -root -children | awk '/^ +0x/ { print $1 }' | while read -r window; do
    if xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then echo "$window"; fi
  done
}
clicked() { [ "$(calls clicked)" -ge "$1" ]; }
before=$(shown)

# The page's layout: plain text down to 180 px, the field to 240 px, the button below.
menu_of() { grep -Eq "^korvalen: context menu of [0-9]+ items, $1 kept$" "$work/stderr"; }
if [ "$build" = release ]; then
  "$input" "$id" click 240 60 3
  wait_for 120 menu_of 0 || fail "a right click beside the controls kept a menu"
  # A menu shown then would hold the pointer, and the page would not see the button's click.
  "$input" "$id" click 240 320 1
  wait_for 120 clicked 1 || fail "the button's click never reached the page: a menu held the pointer"
  [ "$(shown)" = "$before" ] || fail "a right click beside the controls opened a menu"
else
  echo "debug build: the engine's own menu is kept beside the controls"
  "$input" "$id" click 240 320 1
  wait_for 120 clicked 1 || fail "the button's click never reached the page"
fi

# Browsers reload on these keys; the window has no such keys.
"$input" "$id" click 240 210 1
"$input" "$id" key F5
"$input" "$id" key r Control_L
"$input" "$id" click 240 320 1
wait_for 120 clicked 2 || fail "the second click never reached the page"
[ "$(calls loaded)" -eq 1 ] || fail "the page was loaded again ($(calls loaded) loads)"

# Copying and pasting in a text field keep their menu.
"$input" "$id" click 240 210 3
menu_shown() { [ "$(shown)" != "$before" ]; }
wait_for 120 menu_shown || fail "a right click in the text field opened no menu"
if [ "$build" = release ]; then
  menu_of '[1-9][0-9]*' || fail "the text field's menu: $(grep 'context menu' "$work/stderr")"
fi
echo "menu test passed ($(grep 'context menu' "$work/stderr" | tr '\n' ';'))"
