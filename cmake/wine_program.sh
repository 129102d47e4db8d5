#!/bin/bash
# Runs one Windows test program (or its listing of tests) under Wine. When it fails, the status
# it ended with is said on standard error: a program that dies before writing anything (a crash
# at start, a process Wine could not start) otherwise leaves a failed test with no line at all.
#
# Wine's server gives a process that has asked to end only a moment to be gone, then sends it
# SIGKILL; on a loaded machine a test program that has printed its verdict can be killed that
# way in its own exit. A test that printed a pass and no failure keeps its pass then.
set -u
output=$(mktemp)
trap 'rm -f "$output"' EXIT
/usr/lib/wine/wine64 "$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -eq 137 ] && grep -q '^\[  PASSED  \]' "$output" &&
  ! grep -q '^\[  FAILED  \]' "$output"; then
  echo "(the Windows program $1 was killed by Wine's server in its exit, after its tests passed)" >&2
  exit 0
fi
if [ "$status" -ne 0 ]; then
  echo "(the Windows program $1 ended with status $status)" >&2
fi
exit "$status"
