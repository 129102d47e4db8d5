#!/bin/sh
# Runs one Windows test program (or its listing of tests) under Wine. When it fails, the status
# it ended with is said on standard error: a program that dies before writing anything (a crash
# at start, a process Wine could not start) otherwise leaves a failed test with no line at all.
/usr/lib/wine/wine64 "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "(the Windows program $1 ended with status $status)" >&2
fi
exit "$status"
