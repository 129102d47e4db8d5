#!/usr/bin/env bash
# The whole update as a player meets it, under Wine in a prefix of its own (wine_session.sh): the
# client's current version, installed by its own installer, finds a newer signed release on the
# tracker, downloads and verifies it, starts its installer and ends; the installer replaces the
# program and starts it again. Both client versions are the real client built with the test's
# settings (the fake tracker's address on localhost, the test's update key and roots); the
# releases come from scripts/release.sh signed with the test's key.
#   update_test.sh SOURCE_ROOT BIN_FOLDER WORK_FOLDER PREFIX_FOLDER KEYS_FOLDER \
#                  CURRENT_EXE CURRENT_VERSION NEXT_EXE NEXT_VERSION PORT
# A tampered installer and an older signed release are refused: nothing is installed for them.
set -euo pipefail
root=$1 bin=$2 work=$3 prefix=$4 keys=$5 current_exe=$6 current=$7 next_exe=$8 next=$9 port=${10}
here=$(cd "$(dirname "$0")" && pwd)
loader="$bin/WebView2Loader.dll"
if [ ! -f "$loader" ]; then
  echo "skipped: no WebView2Loader.dll in $bin (this Windows build has no WebView2 SDK), so no release can be packed"
  exit 0
fi
. "$here/wine_session.sh" "$prefix"

rm -rf "$work"
tracker="$work/tracker"
mkdir -p "$tracker/downloads"
: >"$tracker/requests.log"

# The fake tracker, first: a port that something else holds fails the test at once.
node "$here/update_tracker.js" "$port" "$keys/server.pem" "$keys/server.key" "$tracker" \
  >"$work/tracker.log" 2>&1 &
tracker_pid=$!
session_pids+=("$tracker_pid")
tracker_settled() { test -e "$tracker/listening" || ! kill -0 "$tracker_pid" 2>/dev/null; }
if ! within 30 tracker_settled || ! test -e "$tracker/listening"; then
  cat "$work/tracker.log"
  echo "FAILED: the fake tracker does not listen on localhost:$port (reconfigure with another" \
    "-DKORVALEN_UPDATE_TEST_PORT when something else holds it)"
  exit 1
fi

# Both releases, made and signed by the release script as a maintainer makes them.
release() {  # release EXE VERSION
  bash "$root/scripts/release.sh" --exe "$1" --loader "$loader" --version "$2" \
    --public-key "$keys/update.pub" \
    --secret-key "$keys/update.key" --url-base "https://localhost:$port/downloads" \
    --out "$work/release-$2" >"$work/release-$2.log" 2>&1 ||
    { cat "$work/release-$2.log"; echo "FAILED: the release script made no $2 release"; exit 1; }
}
release "$current_exe" "$current"
release "$next_exe" "$next"
current_name="korvalen-varozur-$current-x64.exe"
next_name="korvalen-varozur-$next-x64.exe"
cp "$work/release-$current/$current_name" "$tracker/downloads/"
# The same installer with one byte changed after signing: its signature no longer holds.
cp "$work/release-$next/$next_name" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none

# What the tracker announces and publishes, each replaced whole so a request never reads half.
announce() { cp "$1" "$tracker/announce.json.new" && mv "$tracker/announce.json.new" "$tracker/announce.json"; }
publish() { cp "$1" "$tracker/downloads/.new" && mv "$tracker/downloads/.new" "$tracker/downloads/$next_name"; }
requested() { grep -qxF "$*" "$tracker/requests.log"; }

# The client's temporary folder, where the update step writes the installer it starts.
temp_windows=$("$wine" cmd.exe /c "echo %TEMP%" </dev/null 2>/dev/null | tr -d '\r')
temp_dir=$(winepath -u "$temp_windows" 2>/dev/null)
no_installer_written() { ! compgen -G "$temp_dir/korvalen-update-*" >/dev/null; }
rm -rf "$temp_dir"/korvalen-update-*

forget_installation
check "the current version installs silently" "$wine" "$work/release-$current/$current_name" /S
installed_version "$bin/read_version.exe" "$work/installed-first.txt"
check "the installed program is version $current" grep -qx "FileVersion=$current" "$work/installed-first.txt"
check "the WebView2 loader is installed beside it" cmp -s "$loader" "$install_dir/WebView2Loader.dll"

# The client as a player starts it from its shortcut: the installed program in its own folder, no
# arguments.
client=""
start_client() {
  (cd "$install_dir" && exec "$wine" "$install_dir_windows\\korvalen.exe" </dev/null >>"$work/client.log" 2>&1) &
  client=$!
  session_pids+=("$client")
}
running() { kill -0 "$client" 2>/dev/null; }
ended() { ! running; }
# Ends the client from outside, as the system does at log-off.
stop_client() {
  kill "$client" 2>/dev/null || true
  within 10 ended || kill -9 "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}
# Once a client has its answer it acts at once; a refused update leaves it running, unchanged.
grace() { sleep 3; }

# 1. A tampered installer under the right announcement and signature.
announce "$work/release-$next/release.json"
publish "$work/tampered.exe"
start_client
check "$current asks the tracker for the newest release" \
  within 30 requested "GET /api/client/update KorvalenUpdater/$current"
check "$current downloads the announced $next installer" \
  within 30 requested "GET /downloads/$next_name KorvalenUpdater/$current"
grace
check "the tampered installer is refused: the client runs on" running
check "the tampered installer is neither written nor started" no_installer_written
check "the installed program is unchanged" cmp -s "$current_exe" "$install_dir/korvalen.exe"
stop_client

# 2. The signed release: installed, and the new version starts. From its download on, the tracker
# announces the older signed release, which the new version must refuse.
publish "$work/release-$next/$next_name"
: >"$tracker/requests.log"
start_client
check "$current downloads the signed $next installer" \
  within 30 requested "GET /downloads/$next_name KorvalenUpdater/$current"
announce "$work/release-$current/release.json"
check "$current ends once the installer has started" within 30 ended
status=0
if ended; then wait "$client" || status=$?; else stop_client; status=stopped; fi
check "with exit code 0" test "$status" = 0
check "the new version runs and asks the tracker for the newest release" \
  within 60 requested "GET /api/client/update KorvalenUpdater/$next"
installed_version "$bin/read_version.exe" "$work/installed-next.txt"
check "the installed program is version $next" grep -qx "FileVersion=$next" "$work/installed-next.txt"
check "its product version too" grep -qx "ProductVersion=$next" "$work/installed-next.txt"
check "it is the new client, byte for byte" cmp -s "$next_exe" "$install_dir/korvalen.exe"
check "the WebView2 loader is still beside it" cmp -s "$loader" "$install_dir/WebView2Loader.dll"
listed_version "$work/listed-next.txt"
check "the installation is listed with version $next" \
  grep -q "DisplayVersion.*REG_SZ.*$next\$" "$work/listed-next.txt"

# 3. The older signed release announced to the new version.
grace
check "$next downloads nothing for the older $current release" \
  bash -c "! grep -q '^GET /downloads/.* KorvalenUpdater/$next\$' '$tracker/requests.log'"
check "the older release is not installed" cmp -s "$next_exe" "$install_dir/korvalen.exe"

finish update
