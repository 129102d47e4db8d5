#!/bin/sh
# Runs the Windows build's tests under Wine: a prefix and its HOME inside the build folder, the
# Wine server and the prefix started first with every stream sent away (Wine's background
# processes would otherwise keep ctest's pipes open), and everything stopped at the end. Tests
# run in parallel (every test is its own process; they share only the Wine server).
#   run_wine_tests.sh WINDOWS_BUILD [JOBS]
set -u
build="$1"
jobs="${2:-4}"
wine_prefix="$build/wine-prefix" wine_home="$build/wine-home"
. "$(dirname "$0")/wine_environment.sh"
ctest --test-dir "$build" --output-on-failure --timeout 120 --parallel "$jobs" ${KORVALEN_CTEST_ARGS:-}
status=$?
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
exit $status
