#!/usr/bin/env bash
# Makes a release of the Windows client: builds korvalen.exe with the release's settings, packs it
# into the per-user installer (NSIS), signs the installer with minisign and writes the release
# description that the tracker's update endpoint serves.
#
#   scripts/release.sh --site-url https://tracker.example --public-key korvalen.pub \
#       --secret-key /secure/korvalen.key --telemetry-dll /path/to/scs-telemetry.dll \
#       --url-base https://downloads.example/korvalen/0.1.2 [--version 0.1.2] [--notes notes.md] \
#       [--out folder] [--build folder]
#
# --exe PROGRAM packages an already built program instead of building one (then --site-url and
# --telemetry-dll are not used, and the program must carry the version given with --version).
# The installer carries WebView2Loader.dll beside the program (its window loads it from there):
# the one beside the program, or the file given with --loader FILE.
# The secret key is only read by minisign (which asks for its password when it has one); it is
# never copied. The installer is checked against the public key before anything is written.
# Writes into --out (default: the build folder's release/): the installer, its .minisig and
# release.json.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "release.sh: $*" >&2; exit 1; }

site_url="" public_key="" secret_key="" telemetry_dll="" url_base="" version="" notes_file=""
out="" build="$ROOT/build-release" exe="" loader=""
while (($#)); do
  case "$1" in
    --site-url) site_url=${2-}; shift 2 ;;
    --public-key) public_key=${2-}; shift 2 ;;
    --secret-key) secret_key=${2-}; shift 2 ;;
    --telemetry-dll) telemetry_dll=${2-}; shift 2 ;;
    --url-base) url_base=${2-}; shift 2 ;;
    --version) version=${2-}; shift 2 ;;
    --notes) notes_file=${2-}; shift 2 ;;
    --out) out=${2-}; shift 2 ;;
    --build) build=${2-}; shift 2 ;;
    --exe) exe=${2-}; shift 2 ;;
    --loader) loader=${2-}; shift 2 ;;
    -h|--help) usage ;;
    *) echo "release.sh: unknown argument $1" >&2; usage ;;
  esac
done

for tool in makensis minisign node rsvg-convert convert base64; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
[ -n "$public_key" ] && [ -f "$public_key" ] || fail "--public-key: a minisign public-key file is needed"
[ -n "$secret_key" ] && [ -f "$secret_key" ] || fail "--secret-key: a minisign secret-key file is needed"
[ -n "$url_base" ] || fail "--url-base: the address of the folder the installer is published in is needed"
case "$url_base" in https://*) ;; *) fail "--url-base must be an https address" ;; esac
[ -z "$notes_file" ] || [ -f "$notes_file" ] || fail "--notes: $notes_file does not exist"
# The client compiles in the whole public-key file as base64. The file is known by its two lines,
# not by its size: minisign writes the key id in the comment without leading zeros.
key_comment="" key_line="" key_rest=""
{ IFS= read -r key_comment; IFS= read -r key_line; key_rest=$(cat); } <"$public_key" || true
[[ $key_comment == "untrusted comment: "* && $key_line =~ ^RW[QRST][A-Za-z0-9+/]{53}$ && -z $key_rest ]] ||
  fail "$public_key is not a minisign public-key file"
pubkey_b64=$(base64 -w0 "$public_key")

semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
if [ -z "$exe" ]; then
  [ -n "$site_url" ] || fail "--site-url: the tracker's https address is needed"
  case "$site_url" in https://*) ;; *) fail "--site-url must be an https address" ;; esac
  [ -n "$telemetry_dll" ] && [ -f "$telemetry_dll" ] || fail "--telemetry-dll: the published scs-telemetry.dll is needed"
  settings=(-DKORVALEN_SITE_URL="$site_url" -DKORVALEN_UPDATE_PUBKEY="$pubkey_b64"
            -DKORVALEN_SCS_TELEMETRY_DLL="$(cd "$(dirname "$telemetry_dll")" && pwd)/$(basename "$telemetry_dll")")
  [ -z "$version" ] || settings+=(-DKORVALEN_VERSION="$version")
  # Only the Windows run is built: no host client, tests or benchmarks.
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALEN_BUILD_TESTS=OFF \
    -DKORVALEN_BUILD_BENCH=OFF -DKORVALEN_BUILD_APP=OFF -DKORVALEN_WITH_WINDOWS=ON "${settings[@]}" >/dev/null
  version=$(sed -n 's/^KORVALEN_VERSION:STRING=//p' "$build/CMakeCache.txt")
  [[ $version =~ $semver ]] || fail "version \"$version\" is not a semantic version"
  cmake --build "$build" --target korvalen_windows
  exe="$build/windows/bin/korvalen.exe"
  [ -f "$exe" ] || fail "the Windows build made no korvalen.exe"
else
  [ -f "$exe" ] || fail "--exe: $exe does not exist"
  [ -n "$version" ] || fail "--exe needs --version (the version the program was built with)"
  [[ $version =~ $semver ]] || fail "version \"$version\" is not a semantic version"
fi
[ -n "$loader" ] || loader="$(dirname "$exe")/WebView2Loader.dll"
[ -f "$loader" ] || fail "$loader is missing (give it with --loader): the client's window cannot start without WebView2Loader.dll; a Windows build without the WebView2 SDK (no dotnet) makes none"
[[ $version =~ $semver ]]
version_quad="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"

[ -n "$out" ] || out="$build/release"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

name="korvalen-varozur-$version-x64.exe"
installer="$out/$name"
sh "$ROOT/src/app/resources/make_icon.sh" "$ROOT/web/logo.svg" "$work/korvalen.ico" "$work/icon"
makensis -INPUTCHARSET UTF8 -V2 -WX -DVERSION="$version" -DVERSION_QUAD="$version_quad" \
  -DEXE="$exe" -DLOADER="$loader" -DICON="$work/korvalen.ico" -DOUTFILE="$installer" "$ROOT/installer/korvalen.nsi"

# The trusted comment binds the signature to the version: the client refuses a package whose
# signed version is not the announced one.
minisign -S -s "$secret_key" -m "$installer" -x "$installer.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")"
minisign -V -q -p "$public_key" -m "$installer" -x "$installer.minisig" >/dev/null ||
  fail "the signature does not verify with $public_key: the secret key is not its pair"

# The release description: version, notes, publication date, the installer's address and its
# signature (the whole .minisig file in base64) for the NSIS platform.
node - "$version" "${notes_file:-}" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "${url_base%/}/$name" \
  "$(base64 -w0 "$installer.minisig")" "$out/release.json" <<'JS'
const fs = require('fs');
const [version, notesFile, pubDate, url, signature, target] = process.argv.slice(2);
const release = { version };
if (notesFile) release.notes = fs.readFileSync(notesFile, 'utf8');
release.pub_date = pubDate;
release.platforms = { 'windows-x86_64-nsis': { url, signature } };
fs.writeFileSync(target + '.tmp', JSON.stringify(release, null, 2) + '\n');
fs.renameSync(target + '.tmp', target);
JS
echo "release $version:"
echo "  $installer"
echo "  $installer.minisig"
echo "  $out/release.json (serve it at the tracker's /api/client/update; publish the installer at ${url_base%/}/$name)"
