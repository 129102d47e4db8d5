#!/bin/sh
# The WebView2 SDK's cache (cmake/webview2_sdk.cmake), with a stand-in for dotnet: a cold cache
# is filled by one restore of the pinned version; a warm one asks nothing of dotnet; a restore that
# fails halfway leaves neither a version folder nor its temporary folder, and says why in one
# line; so does a machine without dotnet.
#   webview2_sdk_cache_test.sh WEBVIEW2_SDK_CMAKE
set -eu
sdk_script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
cmake=$(command -v cmake)

# The stand-in: `--version`, and `restore PROJECT --packages FOLDER`, which lays out the package
# as NuGet does (FAKE_DOTNET=ok), or writes half of it and fails (FAKE_DOTNET=fail); every call is
# recorded.
mkdir "$scratch/bin"
cat >"$scratch/bin/dotnet" <<'SH'
#!/bin/sh
echo "$*" >>"$FAKE_DOTNET_LOG"
[ "$1" = --version ] && { echo 10.0.100; exit 0; }
[ "$1" = restore ] || exit 2
project=$2 packages=$4
version=$(sed -n 's/.*PackageDownload Include="Microsoft.Web.WebView2" Version="\[\(.*\)\]".*/\1/p' "$project")
[ -n "$version" ] || { echo "error NU0000: no pinned version in $project"; exit 1; }
folder=$packages/microsoft.web.webview2/$version/build/native
mkdir -p "$folder/include" "$folder/x64"
echo '// WebView2.h' >"$folder/include/WebView2.h"
[ "$FAKE_DOTNET" = ok ] || { echo "error NU1301: Unable to load the service index"; exit 1; }
echo 'MZ loader' >"$folder/x64/WebView2Loader.dll"
SH
chmod +x "$scratch/bin/dotnet"
cat >"$scratch/probe.cmake" <<EOF2
include($sdk_script)
message("sdk=\${KORVALEN_WEBVIEW2_SDK}")
message("why=\${KORVALEN_WEBVIEW2_WHY_NOT}")
message("version=\${KORVALEN_WEBVIEW2_VERSION}")
EOF2

# probe MODE CACHE [PATH]: runs the SDK step in a build folder of its own; prints its results.
probe() {
  mkdir -p "$scratch/build"
  (cd "$scratch/build" && FAKE_DOTNET=$1 FAKE_DOTNET_LOG="$scratch/calls" PATH="${3:-$scratch/bin:$PATH}" \
    "$cmake" -DKORVALEN_WINDOWS_DEPS_CACHE="$2" -P "$scratch/probe.cmake" 2>&1)
}
value() { echo "$1" | sed -n "s/^$2=//p"; }

cache=$scratch/cache
: >"$scratch/calls"
out=$(probe ok "$cache")
version=$(value "$out" version)
[ -n "$version" ] || fail "no pinned version: $out"
[ "$(value "$out" sdk)" = "$cache/webview2-sdk/$version" ] || fail "cold cache: $out"
[ -f "$cache/webview2-sdk/$version/build/native/x64/WebView2Loader.dll" ] || fail "the loader is not cached"
[ "$(grep -c '^restore' "$scratch/calls")" -eq 1 ] || fail "restores: $(cat "$scratch/calls")"
[ -z "$(ls -A "$cache/webview2-sdk" | grep -v "^$version\$")" ] || fail "left over: $(ls -A "$cache/webview2-sdk")"

: >"$scratch/calls"
out=$(probe fail "$cache")
[ "$(value "$out" sdk)" = "$cache/webview2-sdk/$version" ] || fail "warm cache: $out"
[ ! -s "$scratch/calls" ] || fail "a warm cache called dotnet: $(cat "$scratch/calls")"

cold=$scratch/cold
out=$(probe fail "$cold")
[ -z "$(value "$out" sdk)" ] || fail "a failed restore gave an SDK: $out"
value "$out" why | grep -q "^dotnet restore could not get Microsoft.Web.WebView2 $version: error NU1301" ||
  fail "a failed restore says: $out"
[ -z "$(ls -A "$cold/webview2-sdk")" ] || fail "a failed restore left: $(ls -A "$cold/webview2-sdk")"

mkdir "$scratch/empty"
out=$(probe ok "$scratch/none" "$scratch/empty")
[ -z "$(value "$out" sdk)" ] || fail "an SDK without dotnet: $out"
[ "$(value "$out" why)" = "dotnet is not installed, so the WebView2 SDK cannot be restored" ] ||
  fail "without dotnet: $out"
echo "webview2 SDK cache: every check passed"
