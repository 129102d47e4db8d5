#!/usr/bin/env bash
# Runs the window's test program under Wine in a prefix of its own whose session has a display
# from the start (tests/release/wine_session.sh), tall enough for the window's 860 pixels.
#   window_tests.sh SOURCE_ROOT PREFIX_FOLDER TEST_PROGRAM
set -euo pipefail
root=$1 prefix=$2 program=$3
. "$root/tests/release/wine_session.sh" "$prefix" 1600x1200x24
status=0
"$wine" "$program" </dev/null || status=$?
exit "$status"
