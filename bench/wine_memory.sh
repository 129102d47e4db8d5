#!/bin/sh
# The memory of the running korvalen.exe under Wine: the client started as a player starts it, in
# a prefix and HOME of its own, and after SECONDS (30) the kernel's accounting of the process
# that runs it: its proportional set size (PSS), resident set and private pages (those that no
# other process maps, so they hold whatever else runs). Wine's own server and services are
# shared by every Windows program and are not counted.
#   wine_memory.sh KORVALEN_EXE WINE_FOLDER X86_64_HOST [SECONDS]
set -u
exe=$1 wine_folder=$2 x86_64_host=$3 seconds=${4:-30}

if [ "$x86_64_host" != ON ] && [ "$x86_64_host" != TRUE ] && [ "$x86_64_host" != 1 ]; then
  echo "skipped: Wine runs x86-64 Windows programs only on an x86-64 host"
  exit 0
fi
if [ ! -f "$exe" ]; then
  echo "not built: $exe (the Windows run is off)"
  exit 0
fi

mkdir -p "$wine_folder"
wine_folder=$(cd "$wine_folder" && pwd)  # Wine takes only an absolute prefix
wine_prefix="$wine_folder/prefix" wine_home="$wine_folder/home"
. "$(dirname "$0")/../cmake/wine_environment.sh"
out=$(mktemp -d)
stop() {
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  rm -rf "$out"
}
trap stop EXIT

echo "load: $(uptime)"
echo "=== korvalen.exe under Wine $(/usr/lib/wine/wine64 --version 2>/dev/null), $seconds s after its start"
# The loader keeps its process id when it becomes the Windows program.
/usr/lib/wine/wine64 "$exe" </dev/null >"$out/stdout" 2>"$out/stderr" &
pid=$!
sleep "$seconds"
if ! kill -0 "$pid" 2>/dev/null; then
  echo "korvalen.exe ended before $seconds s; its standard error:"
  cat "$out/stderr"
  exit 1
fi
awk '
  /^Rss:/ { rss = $2 }
  /^Pss:/ { pss = $2 }
  /^Private_(Clean|Dirty):/ { private += $2 }
  END { printf "PSS %.1f MB, private %.1f MB, RSS %.1f MB\n", pss / 1024, private / 1024, rss / 1024 }
' "/proc/$pid/smaps_rollup"
echo "threads: $(ls "/proc/$pid/task" | wc -l)"
