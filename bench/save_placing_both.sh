#!/bin/sh
# The save placing measured on both systems in one run: the Linux benchmark, then the same
# benchmark built for Windows, under Wine, on the same shapes of save, and their figures side by
# side (goals: placing <= 1.5x the plain I/O, peak memory <= 1.5x the file, indexing >= 1 GB/s).
# Wine gets a prefix and HOME of its own in WINE_FOLDER, so the Wine tests' prefix is never
# stopped under them. The benchmark's own arguments follow (megabytes, rounds, shape).
#   save_placing_both.sh LINUX_BENCH WINDOWS_BENCH_EXE WINE_FOLDER X86_64_HOST [ARGS...]
set -u
linux=$1 windows=$2 wine_folder=$3 x86_64_host=$4
shift 4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "load: $(uptime)"
echo "=== Linux"
"$linux" "$@" | tee "$out/linux.txt"

windows_state=""
if [ "$x86_64_host" != ON ] && [ "$x86_64_host" != TRUE ] && [ "$x86_64_host" != 1 ]; then
  windows_state="skipped: Wine runs x86-64 Windows programs only on an x86-64 host"
elif [ ! -f "$windows" ]; then
  windows_state="not built (the Windows run is off, or built without benchmarks)"
else
  wine_prefix="$wine_folder/prefix" wine_home="$wine_folder/home"
  . "$(dirname "$0")/../cmake/wine_environment.sh"
  echo "=== Windows (Wine $(/usr/lib/wine/wine64 --version 2>/dev/null))"
  /usr/lib/wine/wine64 "$windows" "$@" </dev/null 2>&1 | tr -d '\r' | tee "$out/windows.txt"
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi
echo "load: $(uptime)"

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
