#!/usr/bin/env bash
# The release script and its installer, as a maintainer and a player meet them, in a Wine prefix of
# its own with a private X display (wine_session.sh):
#   installer_test.sh SOURCE_ROOT BIN_FOLDER WORK_FOLDER PREFIX_FOLDER VERSION
# A test key signs a release of the stand-in client; a key that is not the public key's pair is
# refused. The installer installs silently for the current user, the installed program reads back
# its version, the updater's command line restarts it with its arguments (and does not without
# /R), and the uninstaller removes it.
set -euo pipefail
root=$1 bin=$2 work=$3 prefix=$4 version=$5
loader="$bin/WebView2Loader.dll"
if [ ! -f "$loader" ]; then
  echo "skipped: no WebView2Loader.dll in $bin (this Windows build has no WebView2 SDK), so no release can be packed"
  exit 0
fi
. "$(dirname "$0")/wine_session.sh" "$prefix"

rm -rf "$work"
mkdir -p "$work"
minisign -G -W -f -p "$work/test.pub" -s "$work/test.key" >/dev/null
minisign -G -W -f -p "$work/other.pub" -s "$work/other.key" >/dev/null
printf 'Corrections "importantes"\n\tet accents : é\n' >"$work/notes.txt"
stand_in="$bin/korvalen_stand_in.exe"

# A secret key that is not the public key's pair: refused, nothing published.
if bash "$root/scripts/release.sh" --exe "$stand_in" --version "$version" --public-key "$work/test.pub" \
    --secret-key "$work/other.key" --url-base https://downloads.invalid/korvalen --out "$work/wrong" \
    >"$work/wrong.log" 2>&1; then
  check "a key that is not the public key's pair is refused" false
else
  check "a key that is not the public key's pair is refused" grep -q "not its pair" "$work/wrong.log"
  check "no release description for a refused key" test ! -e "$work/wrong/release.json"
fi

bash "$root/scripts/release.sh" --exe "$stand_in" --version "$version" --public-key "$work/test.pub" \
  --secret-key "$work/test.key" --url-base https://downloads.invalid/korvalen/ --notes "$work/notes.txt" \
  --out "$work/out"
installer="$work/out/korvalen-varozur-$version-x64.exe"
check "the installer and its signature are written" test -s "$installer" -a -s "$installer.minisig"
check "the installer is a 64-bit Windows program" \
  sh -c "x86_64-w64-mingw32-objdump -f '$installer' | grep -q 'pei-x86-64'"

# The description as the client reads it: its signature is the whole .minisig file and verifies.
check "the release description holds version, notes, date, and the installer's address and signature" \
  node - "$work/out/release.json" "$version" "$work/notes.txt" "$installer.minisig" "$work/from-json.minisig" <<'JS'
const fs = require('fs');
const assert = require('assert');
const [file, version, notes, minisig, copy] = process.argv.slice(2);
const release = JSON.parse(fs.readFileSync(file, 'utf8'));
assert.deepStrictEqual(Object.keys(release), ['version', 'notes', 'pub_date', 'platforms']);
assert.strictEqual(release.version, version);
assert.strictEqual(release.notes, fs.readFileSync(notes, 'utf8'));
assert.match(release.pub_date, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
assert.ok(!Number.isNaN(Date.parse(release.pub_date)));
assert.deepStrictEqual(Object.keys(release.platforms), ['windows-x86_64-nsis']);
const entry = release.platforms['windows-x86_64-nsis'];
assert.strictEqual(entry.url, `https://downloads.invalid/korvalen/korvalen-varozur-${version}-x64.exe`);
const signature = Buffer.from(entry.signature, 'base64');
assert.ok(signature.equals(fs.readFileSync(minisig)));
fs.writeFileSync(copy, signature);
JS
check "the described signature verifies the installer" \
  minisign -V -q -p "$work/test.pub" -m "$installer" -x "$work/from-json.minisig"
check "the signed trusted comment names the version" \
  grep -q "^trusted comment: .*	version:$version\$" "$installer.minisig"
cp "$installer" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
check "a changed installer does not verify" \
  bash -c "! minisign -V -q -p '$work/test.pub' -m '$work/tampered.exe' -x '$installer.minisig' 2>/dev/null"

# The installation, in the user's local application data folder.
forget_installation
marker="$work/started.txt"
export KORVALEN_STAND_IN_MARKER=$(winepath -w "$marker" 2>/dev/null)

check "the silent install succeeds" "$wine" "$installer" /S
check "the program is installed" cmp -s "$stand_in" "$install_dir/korvalen.exe"
check "the WebView2 loader is installed beside it" cmp -s "$loader" "$install_dir/WebView2Loader.dll"
check "the uninstaller is installed" test -s "$install_dir/uninstall.exe"
installed_version "$bin/read_version.exe" "$work/version-lf.txt"
check "the installed program's version resource reads back" \
  grep -qx "FileVersion=$version" "$work/version-lf.txt"
check "its product version too" grep -qx "ProductVersion=$version" "$work/version-lf.txt"
listed_version "$work/registry.txt"
check "the installation is listed for the user with its version" \
  grep -q "DisplayVersion.*REG_SZ.*$version" "$work/registry.txt"
check "a silent install without /R does not start the program" test ! -e "$marker"

check "the updater's command line without /R installs" "$wine" "$installer" /P /UPDATE /ARGS /R
sleep 2
check "an /R among the client's arguments does not restart it" test ! -e "$marker"

check "the updater's command line installs" \
  "$wine" "$installer" /P /UPDATE /R /ARGS --from-update "deux mots"
check "the installed program is started again" wait_for test -s "$marker"
tr -d '\r' <"$marker" >"$work/started-lf.txt" 2>/dev/null || true
printf '%s\n' "$install_dir_windows\\korvalen.exe" --from-update "deux mots" \
  >"$work/expected-start.txt"
check "it is the installed program, with the arguments after /ARGS" \
  cmp -s "$work/expected-start.txt" "$work/started-lf.txt"

check "the silent uninstall runs" "$wine" "$install_dir/uninstall.exe" /S
check "the uninstall removes the program" wait_for test ! -e "$install_dir/korvalen.exe"
check "the uninstall removes the WebView2 loader" wait_for test ! -e "$install_dir/WebView2Loader.dll"
check "the uninstall removes the folder" wait_for test ! -e "$install_dir"
check "the uninstall removes the listing" \
  bash -c "! '$wine' reg query '$uninstall_key' </dev/null >/dev/null 2>&1"

finish installer
