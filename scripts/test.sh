#!/usr/bin/env bash
# Builds everything and runs every test: the normal build with the Windows products under Wine and
# the page in Chromium, the whole suite again under AddressSanitizer and UBSan, and each fuzz
# target for a bounded time. Prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)
FUZZ_SECONDS=${KORVALEN_FUZZ_SECONDS:-20}

# Every build below compiles through one cache, kept in the per-user cache beside the Windows
# libraries; CMake takes the launcher from the environment, so the Windows run and the fuzz build
# with clang use it too. Paths under this clone are hashed relative to it, so a clone in another
# folder finds what this one stored.
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/korvalen
export CCACHE_DIR=${CCACHE_DIR:-$cache_root/ccache}
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
# A miss is keyed on the compiler's own list of headers (-MD), not on a preprocessor run of its
# own first: that run was a tenth of a cold build's compile time. A compile without -MD is looked
# up as before.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
# The test programs' precompiled header is cached like any object, and so is every test file that
# starts from it, keyed on the header's own bytes: without these the cache refuses both. Those
# files are looked up through a preprocessor run, as the compiler's list of headers leaves the
# precompiled one out.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}

# The compiler cache's hits and misses so far (none before deps.sh has installed it).
cache_counts() {
  command -v ccache >/dev/null || { echo "0 0"; return; }
  ccache --print-stats | awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ { hits += $2 }
    $1 == "cache_miss" { misses = $2 } END { print hits + 0, misses + 0 }'
}
stage_start=0
stage() { stage_name=$1; stage_start=$(date +%s); stage_cache=$(cache_counts); echo "=== $stage_name"; }
stage_end() {
  # shellcheck disable=SC2086
  set -- $stage_cache $(cache_counts)
  cached=""
  [ $(($3 + $4 - $1 - $2)) -eq 0 ] || cached=" (compiler cache: $(($3 - $1)) hits, $(($4 - $2)) misses)"
  echo "=== $stage_name: $(( $(date +%s) - stage_start )) s$cached"
}

stage "dependencies"
bash scripts/deps.sh
stage_end

# The Windows client's C libraries, built from Debian's source packages into the per-user cache
# the Windows run reads (nothing is rebuilt when they are there), with Google Benchmark for the
# benchmarks built for Windows: on their own, so their time shows.
stage "Windows libraries"
sh cmake/windows_deps.sh "${XDG_CACHE_HOME:-$HOME/.cache}/korvalen" "$JOBS" "$ROOT/cmake/mingw-w64.cmake" \
  benchmark >/dev/null
stage_end

# Debug information in these builds is line tables only: stacks and sanitizer reports need no
# more, and full information costs about a third of an optimised compile.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" >/dev/null
cmake --build build -j"$JOBS"
stage_end

stage "tests"
ctest --test-dir build -j"$JOBS" --output-on-failure --timeout 300
stage_end

stage "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVALEN_SANITIZE=ON \
  -DKORVALEN_WITH_WINDOWS=OFF -DKORVALEN_WINDOWS_BIN_DIR="$ROOT/build/windows/bin" \
  -DKORVALEN_BUILD_BENCH=OFF "${line_tables[@]}" >/dev/null
cmake --build build-asan -j"$JOBS"
stage_end

stage "sanitizer tests"
# The page and window tests exercise Chromium and WebKit, not our code under the sanitizers.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 600 -LE 'browser|window'
stage_end

# ThreadSanitizer over the folders whose tests start threads, or serve the test's requests from
# the fake tracker's threads while the test holds the shared state: the set-up step's six
# threads and the page commands (app), the sign-in callback thread (auth), the state's lock
# (client_state), the presence thread (discord), the games' watcher (games), threads and loopback
# I/O (platform), the mission writer's readers (savegame), the sync link against the tracker's
# handlers (server), the task runner (shell) and the update loop (update). Only their tests are
# built. Reports inside a library's own code are suppressed in scripts/tsan.supp, each with why.
stage "thread sanitizer build"
tsan_folders="app auth client_state discord games platform savegame server shell update"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVALEN_SANITIZE_THREAD=ON \
  -DKORVALEN_WITH_WINDOWS=OFF -DKORVALEN_WINDOWS_BIN_DIR="$ROOT/build/windows/bin" \
  -DKORVALEN_BUILD_BENCH=OFF "${line_tables[@]}" >/dev/null
cmake --build build-tsan -j"$JOBS" --target $(for f in $tsan_folders; do printf '%s_test ' "$f"; done)
stage_end

stage "thread sanitizer tests"
for folder in $tsan_folders; do
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp" \
    ctest --test-dir "build-tsan/src/$folder" -j"$JOBS" --output-on-failure --timeout 600 \
    -LE 'browser|window'
done
stage_end

stage "fuzz build"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${line_tables[@]}" -DKORVALEN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$JOBS" --target korvalen_fuzzers
stage_end

stage "fuzzing (${FUZZ_SECONDS} s per target)"
mkdir -p build-fuzz/corpus
# Each target is one single-threaded process with its own corpus, so as many run at once as there
# are cores; each keeps its whole time.
fuzz_one() {
  local name=$1 target=$2 seeds extra=""
  mkdir -p "build-fuzz/corpus/$name"
  # Each target starts from its seeds (fuzz/corpus/<target>; telemetry_fuzz's are written by the
  # telemetry_fuzz_seeds program). Every sanitizer report ends a target's run as a failure.
  seeds="$ROOT/fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "warning: fuzz target $name has no seeds in fuzz/corpus/$name"; seeds=""; }
  # One telemetry input is several 4,400-byte memories, one per pass.
  [ "$name" = telemetry_fuzz ] && extra="-max_len=35200"
  # shellcheck disable=SC2086
  "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 $extra \
    "build-fuzz/corpus/$name" $seeds 2>"build-fuzz/corpus/$name.log"
}
declare -A fuzz_names=()
fuzz_failed=""
fuzz_reap() {
  local pid status=0
  wait -n -p pid || status=$?
  if [ "$status" -ne 0 ]; then
    tail -50 "build-fuzz/corpus/${fuzz_names[$pid]}.log"
    echo "fuzz target ${fuzz_names[$pid]} failed"
    fuzz_failed="$fuzz_failed ${fuzz_names[$pid]}"
  fi
  unset "fuzz_names[$pid]"
}
for target in build-fuzz/fuzz/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [ "${#fuzz_names[@]}" -lt "$JOBS" ] || fuzz_reap
  echo "--- $name"
  fuzz_one "$name" "$target" &
  fuzz_names[$!]=$name
done
while [ "${#fuzz_names[@]}" -gt 0 ]; do fuzz_reap; done
[ -z "$fuzz_failed" ] || { echo "failed fuzz targets:$fuzz_failed"; exit 1; }
stage_end

echo "all stages passed"
