#!/bin/sh
# Runs the Windows build's tests under Wine: a prefix and its HOME inside the build folder, the
# Wine server and the prefix started first with every stream sent away (Wine's background
# processes would otherwise keep ctest's pipes open), and everything stopped at the end. Tests
# run in parallel (every test is its own process; they share only the Wine server).
#   run_wine_tests.sh WINDOWS_BUILD [JOBS]
set -u
build="$1"
jobs="${2:-4}"
export WINEPREFIX="$build/wine-prefix"
export HOME="$build/wine-home"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
mkdir -p "$HOME"

wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --timeout 120 --parallel "$jobs" ${KORVALEN_CTEST_ARGS:-}
status=$?
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
exit $status
