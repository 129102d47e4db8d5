#!/bin/sh
# The telemetry pass measured on both systems in one run: the Linux benchmark, then the same
# benchmark built for Windows, under Wine, and their figures side by side (goal: under 20 µs).
# Wine gets a prefix and HOME of its own in WINE_FOLDER.
#   telemetry_pass_both.sh LINUX_BENCH WINDOWS_BENCH_EXE WINE_FOLDER X86_64_HOST
set -u
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bench_dir=$(dirname "$0")
. "$bench_dir/both_systems.sh"
run_on_both_systems "$1" "$2" "$3" "$4" --benchmark_color=false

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
