#!/bin/sh
# The cache of the Windows libraries: a build that finds them all builds nothing and never calls
# apt, and clears what a stopped build left; a library whose build was stopped is built again,
# never taken from its temporary folder.
#   deps_cache_test.sh WINDOWS_DEPS_SH CACHE_ROOT TOOLCHAIN_FILE
# CACHE_ROOT is the build's own cache, complete once the Windows run has been configured.
set -eu
script=$1 cache=$2 toolchain=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

expected=$(sh "$script" "$cache" 1 "$toolchain")
[ "$(echo "$expected" | wc -l)" -eq 4 ] || fail "the build's cache gave: $expected"
root=$scratch/root
for line in $expected; do
  prefix=${line#*=}
  relative=${prefix#"$cache"/}
  mkdir -p "$root/$(dirname "$relative")"
  cp -a "$prefix" "$root/$relative"
done
store=$(dirname "$root/$relative")

# apt-get and apt-cache that only record that they were called.
mkdir "$scratch/bin"
for tool in apt-get apt-cache; do
  printf '#!/bin/sh\necho "%s was called: $*" >&2\nexit 1\n' "$tool" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

curl_entry=$(echo "$expected" | sed -n 's|^curl=.*/||p')
mkdir -p "$store/tmp.$curl_entry.stopped/prefix/lib"
got=$(PATH="$scratch/bin:$PATH" sh "$script" "$root" 1 "$toolchain" 2>"$scratch/log") ||
  { cat "$scratch/log" >&2; fail "a complete cache was not enough"; }
[ "$got" = "$(echo "$expected" | sed "s|$cache/|$root/|")" ] || fail "cached prefixes: $got"
! grep -q "was called" "$scratch/log" || fail "apt was called with everything cached: $(cat "$scratch/log")"
[ ! -e "$store/tmp.$curl_entry.stopped" ] || fail "a stopped build's folder was left"

# Only a stopped build of curl: its temporary folder holds a prefix, which must not be taken.
# (Lists from an earlier run, so the failing refresh is not the end.)
mkdir -p "$root/apt/lists"
: >"$root/apt/lists/mirror_dists_release_main_source_Sources"
mv "$store/$curl_entry" "$scratch/curl"
mkdir -p "$store/tmp.$curl_entry.stopped"
mv "$scratch/curl" "$store/tmp.$curl_entry.stopped/prefix"
if PATH="$scratch/bin:$PATH" sh "$script" "$root" 1 "$toolchain" >"$scratch/out" 2>"$scratch/log"; then
  fail "a stopped build was taken as complete: $(cat "$scratch/out")"
fi
grep -q "apt-get was called: .* source curl=" "$scratch/log" ||
  fail "curl was not fetched again: $(cat "$scratch/log")"
[ ! -d "$store/$curl_entry" ] || fail "curl's folder appeared without a build"
echo "cache hit without apt; stopped builds cleared and built again"
