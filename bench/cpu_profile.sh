#!/bin/bash
# Where the client's CPU goes beside a game: starts the footprint benchmark with a game played at
# the client (run it under xvfb-run, inside flock /tmp/korvalen-footprint.lock), then, once the
# client has settled, records for a few seconds what its processes do:
#   - the frames the web process sends to the window: one shared-memory bitmap per repaint, sized
#     to the repainted box (a bitmap of the whole view each second means a whole-view repaint);
#   - the system calls of each thread of the client and of the web process (wake-ups per thread);
#   - with perf installed, a sampled profile of both processes (perf report -i OUT/web.data).
#
#   bench/cpu_profile.sh BUILD_DIR OUT_DIR [SECONDS]
#
# perf and strace are profiling tools, not dependencies of the build: install them by hand.
set -eu
build=$1
out=$2
seconds=${3:-8}
mkdir -p "$out"
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 2; }

"$build/bench/footprint_bench" "$build/bench/footprint_client" --game --settle $((seconds * 2 + 20)) \
  --window 2 >"$out/bench.txt" 2>&1 &
bench=$!
sleep 15
client=$(pgrep -P "$bench" | head -1)
web=$(pgrep -P "$client" -f WebKitWebProcess | head -1)
echo "client $client, web process $web" >"$out/pids"

if command -v perf >/dev/null; then
  perf record -F 2999 -g -o "$out/client.data" -p "$client" -- sleep "$seconds" >/dev/null 2>&1 &
  perf record -F 2999 -g -o "$out/web.data" -p "$web" -- sleep "$seconds" >/dev/null 2>&1 &
  wait %2 %3
fi
timeout -s INT "$seconds" strace -f -o "$out/client.trace" -p "$client" 2>/dev/null &
timeout -s INT "$seconds" strace -f -o "$out/web.trace" -p "$web" 2>/dev/null &
wait %4 %5 2>/dev/null || true
wait "$bench" || true

echo "frame bitmaps of the web process in $seconds s (count, bytes; 4 bytes a pixel):"
grep -o 'ftruncate([0-9]*, [0-9]*' "$out/web.trace" | awk '{print $2}' | sort -n | uniq -c
for process in client web; do
  echo "system calls per thread of the $process in $seconds s (the busiest first):"
  awk '{print $1}' "$out/$process.trace" | sort | uniq -c | sort -rn | head -8 | while read -r count tid; do
    echo "  $tid: $count, $(grep "^$tid " "$out/$process.trace" | awk '{print $2}' | cut -d'(' -f1 |
      grep -v '^<' | sort | uniq -c | sort -rn | head -4 | awk '{printf "%s %s  ", $2, $1}')"
  done
done
