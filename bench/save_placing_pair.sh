#!/bin/sh
# Two builds of the save-placing benchmark side by side (say the code before and after a change),
# shape by shape, taking turns at going first, with the load each ran at.
#   save_placing_pair.sh FIRST_BENCH SECOND_BENCH [rounds (5)] [megabytes (100)]
set -u
first=$1
second=$2
rounds=${3:-5}
megabytes=${4:-100}
n=0
for shape in "2k companies" "10k companies, 51k offers, LF" "10k companies, 51k offers, CRLF" \
  "20k companies" "long lines"; do
  if [ $((n % 2)) = 0 ]; then order="$first $second"; else order="$second $first"; fi
  for bench in $order; do
    echo "## $bench (load $(cut -d' ' -f1-3 /proc/loadavg))"
    "$bench" "$megabytes" "$rounds" "$shape" 2>&1 | grep -E '^= |in memory|peak memory'
  done
  n=$((n + 1))
done
