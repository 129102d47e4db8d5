#!/usr/bin/env bash
# Runs the single-instance test program under Wine in a prefix of its own whose session has a
# display from the start (tests/release/wine_session.sh): the holder's window needs one.
#   single_instance_test.sh SOURCE_ROOT PREFIX_FOLDER TEST_PROGRAM
set -euo pipefail
root=$1 prefix=$2 program=$3
. "$root/tests/release/wine_session.sh" "$prefix"
status=0
"$wine" "$program" </dev/null || status=$?
exit "$status"
