# Sourced by the benchmarks measured on both systems in one run: runs the Linux benchmark, then
# the same benchmark built for Windows under Wine, each with the given arguments, and keeps what
# each printed in $out/linux.txt and $out/windows.txt. Wine gets a prefix and HOME of its own in
# the given folder (outside the Windows build folder, whose programs are checked for their
# imports), so the Wine tests' prefix is never stopped under them. Afterwards windows_state is
# empty when the Windows figures are there, else it says why they are not.
#   run_on_both_systems LINUX_BENCH WINDOWS_BENCH_EXE WINE_FOLDER X86_64_HOST [ARGS...]
run_on_both_systems() {
  linux=$1 windows=$2 wine_folder=$3 x86_64_host=$4
  shift 4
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
    . "$bench_dir/../cmake/wine_environment.sh"
    echo "=== Windows (Wine $(/usr/lib/wine/wine64 --version 2>/dev/null))"
    /usr/lib/wine/wine64 "$windows" "$@" </dev/null 2>&1 | tr -d '\r' | tee "$out/windows.txt"
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
  fi
  echo "load: $(uptime)"
}
