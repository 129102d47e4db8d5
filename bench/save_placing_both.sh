#!/bin/sh
# The save placing measured on both systems in one run: the Linux benchmark, then the same
# benchmark built for Windows, under Wine, on the same shapes of save, and their figures side by
# side (goals: placing <= 1.5x the plain I/O, peak memory <= 1.5x the file, indexing >= 1 GB/s).
# Wine gets a prefix and HOME of its own in WINE_FOLDER. The benchmark's own arguments follow
# (megabytes, rounds, shape).
#   save_placing_both.sh LINUX_BENCH WINDOWS_BENCH_EXE WINE_FOLDER X86_64_HOST [ARGS...]
set -u
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bench_dir=$(dirname "$0")
. "$bench_dir/both_systems.sh"
run_on_both_systems "$@"

echo
echo "=== save placing, medians: floor (plain I/O) | placing | placing/floor | peak memory/file"
echo "    (floor, placing) | indexing"
for system in linux windows; do
  if [ "$system" = windows ] && [ -n "$windows_state" ]; then
    echo "Windows under Wine: $windows_state"
    continue
  fi
  [ "$system" = linux ] && echo "Linux" || echo "Windows under Wine"
  grep '^= ' "$out/$system.txt" | sed 's/^= /  /'
done
