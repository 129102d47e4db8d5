# What the release tests under Wine share (sourced by bash, not run): a Wine prefix of the test's
# own, whose Wine session has a private X display from the start (the updater's command line shows
# a progress window, and a session started without a display never gets one), and the helpers to
# check and to wait.
#   . wine_session.sh PREFIX_FOLDER [SCREEN]
# SCREEN is the display's size and depth (1024x768x24 unless given).
# Sets wine (the loader), WINEPREFIX, HOME and DISPLAY; at exit, ends the processes listed in
# session_pids, then the prefix's Wine server, then the display.
wine=/usr/lib/wine/wine64
session_pids=()
# The scripts run with set -e: a step of the session that fails would otherwise end the test
# without a word.
trap 'echo "FAILED: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
. "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"
export WINEPREFIX="$1/wine-prefix" HOME="$1/wine-home" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
stop_session() {
  local pid
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  stop_virtual_display
}
trap stop_session EXIT
start_virtual_display "${2:-1024x768x24}"
mkdir -p "$HOME" "$WINEPREFIX"
# One Wine server serves the whole session, from before its first program until stop_session
# ends it. A server left to itself ends a few seconds after its last program; a step that
# connects just as it ends fails (on a loaded machine a step of the session's start failed so).
wineserver -p </dev/null >/dev/null 2>&1
# The first run makes the prefix (about 7 s); later runs find it.
"$wine" wineboot --init </dev/null >/dev/null 2>&1

# Where the per-user installer puts the client, in Windows and in host form, and its listing.
session_local_appdata=$("$wine" cmd.exe /c "echo %LOCALAPPDATA%" </dev/null 2>/dev/null | tr -d '\r')
install_dir_windows="$session_local_appdata\\Programs\\Korvalen Varozur"
install_dir="$(winepath -u "$session_local_appdata" 2>/dev/null)/Programs/Korvalen Varozur"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvalenVarozur'
# Removes what an earlier run installed into the prefix.
forget_installation() {
  rm -rf "$install_dir"
  "$wine" reg delete "$uninstall_key" /f </dev/null >/dev/null 2>&1 || true
  "$wine" reg delete 'HKCU\Software\Korvalen Varozur' /f </dev/null >/dev/null 2>&1 || true
}
# The installed client's version texts as Windows reads them, one "Name=value" a line:
# installed_version READ_VERSION_EXE OUTPUT_FILE
installed_version() {
  "$wine" "$1" "$install_dir_windows\\korvalen.exe" </dev/null 2>&1 | tr -d '\r' >"$2" || true
}
# The listing's version: listed_version OUTPUT_FILE
listed_version() {
  "$wine" reg query "$uninstall_key" /v DisplayVersion </dev/null 2>/dev/null | tr -d '\r' >"$1" || true
}

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
# Waits up to SECONDS for a condition, polling: within SECONDS COMMAND...
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
# Waits up to 30 s.
wait_for() { within 30 "$@"; }
# Ends the test with its checks' outcome: finish NAME.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
  fi
  echo "$1: every check passed"
}
