#!/bin/sh
# The telemetry pass measured on both systems in one run: the Linux benchmark, then the same
# benchmark built for Windows, under Wine, and their figures side by side (goal: under 20 µs).
# Wine gets a prefix and HOME of its own in WINE_FOLDER (outside the Windows build folder, whose
# programs are checked for their imports), so the Wine tests' prefix is never stopped under them.
#   telemetry_pass_both.sh LINUX_BENCH WINDOWS_BENCH_EXE WINE_FOLDER X86_64_HOST
set -u
linux=$1 windows=$2 wine_folder=$3 x86_64_host=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "load: $(uptime)"
echo "=== Linux"
"$linux" --benchmark_color=false | tee "$out/linux.txt"

windows_state=""
if [ "$x86_64_host" != ON ] && [ "$x86_64_host" != TRUE ] && [ "$x86_64_host" != 1 ]; then
  windows_state="skipped: Wine runs x86-64 Windows programs only on an x86-64 host"
elif [ ! -f "$windows" ]; then
  windows_state="not built (the Windows run is off, or built without benchmarks)"
else
  wine_prefix="$wine_folder/prefix" wine_home="$wine_folder/home"
  . "$(dirname "$0")/../cmake/wine_environment.sh"
  echo "=== Windows (Wine $(/usr/lib/wine/wine64 --version 2>/dev/null))"
  /usr/lib/wine/wine64 "$windows" --benchmark_color=false </dev/null 2>&1 | tr -d '\r' |
    tee "$out/windows.txt"
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi

# The real-time mean, median and spread of each benchmark's repetitions, as "time unit".
figures() {
  awk -v name="$2" '
    { sub(/\/repeats:[0-9]+/, "", $1) }
    $1 == name "_mean" { mean = $2 " " $3 }
    $1 == name "_median" { median = $2 " " $3 }
    $1 == name "_stddev" { stddev = $2 " " $3 }
    END { if (mean != "") printf "%s / %s / %s", mean, median, stddev; else printf "-" }' "$1"
}

echo
echo "=== telemetry pass, real time per pass: mean / median / stddev (goal: under 20 us)"
echo "    (a pass = the memory read + the tracking; those two halves measured apart below it)"
printf '%-22s %-32s %s\n' "" "Linux" "Windows under Wine"
for name in BM_PassWhileDriving BM_PassWithoutGame BM_ReadWhileDriving BM_ReadWithoutGame \
  BM_TrackWhileDriving; do
  if [ -n "$windows_state" ]; then
    windows_figures=$windows_state
  else
    windows_figures=$(figures "$out/windows.txt" "$name")
  fi
  printf '%-22s %-32s %s\n' "$name" "$(figures "$out/linux.txt" "$name")" "$windows_figures"
done
