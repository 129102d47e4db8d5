#!/bin/sh
# Runs the Windows build's tests under Wine: a prefix and its HOME inside the build folder, the
# Wine server, the prefix and the desktop started first with every stream sent away (Wine's
# background processes would otherwise keep ctest's pipes open), and everything stopped at the
# end. Tests run in parallel (every test is its own process; they share only the Wine server).
#   run_wine_tests.sh WINDOWS_BUILD [JOBS]
set -u
build="$1"
jobs="${2:-4}"
wine_prefix="$build/wine-prefix" wine_home="$build/wine-home"
. "$(dirname "$0")/wine_environment.sh"
# The desktop is opened once, before any test, by a program that holds it until the server stops
# (tests/windows/desktop_holder.cpp): a test that opened it would wait for it and have its output
# held open by it. It is there once the holder has written its file.
holder=""
ready="$build/wine-desktop.ready"
rm -f "$ready"
if [ -f "$build/bin/desktop_holder.exe" ]; then
  (cd "$build" && exec /usr/lib/wine/wine64 bin/desktop_holder.exe wine-desktop.ready \
    </dev/null >/dev/null 2>&1) &
  holder=$!
  waited=0
  while [ ! -f "$ready" ] && kill -0 "$holder" 2>/dev/null && [ "$waited" -lt 1200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -f "$ready" ] || echo "warning: the Wine desktop did not open before the tests; they open it themselves" >&2
fi
ctest --test-dir "$build" --output-on-failure --timeout 120 --parallel "$jobs" ${KORVALEN_CTEST_ARGS:-}
status=$?
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
[ -n "$holder" ] && wait "$holder" 2>/dev/null
rm -f "$ready"
exit $status
