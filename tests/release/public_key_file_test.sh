#!/usr/bin/env bash
# The release script and the build both take any public-key file that minisign writes, and refuse
# what is not one. minisign writes the key id in the comment without leading zeros, so about one
# key in a hundred has a shorter comment line: such a key once failed the test build at random.
#   public_key_file_test.sh SOURCE_ROOT WORK_FOLDER
set -uo pipefail
root=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
minisign -G -W -f -p full.pub -s full.key >/dev/null || exit 1
{ sed -n 1p full.pub | sed 's/key ../key /'; sed -n 2p full.pub; } >short.pub
printf 'untrusted comment: minisign public key 1\nRWQnotakey\n' >broken.pub
{ cat full.pub; echo "une ligne de trop"; } >trailing.pub
: >empty.pub

failures=0
# name, whether it is a public-key file
for case in full:yes short:yes broken:no trailing:no empty:no; do
  name=${case%%:*} want=${case#*:}
  # The release stops at its next check (no program to pack) when the key is taken.
  bash "$root/scripts/release.sh" --public-key "$name.pub" --secret-key full.key \
    --url-base https://downloads.invalid/k --exe "$work/absent.exe" --version 0.1.1 \
    --out "$work/out" >"$name.release.log" 2>&1
  grep -q "is not a minisign public-key file" "$name.release.log" && release=no || release=yes
  cmake -DSETTINGS_OUTPUT="$work/$name.cpp" -DSETTINGS_TEMPLATE="$root/src/client_state/build_settings.cpp.in" \
    -DSETTINGS_VERSION=0.1.1 -DSETTINGS_SITE_URL=https://tracker.invalid -DSETTINGS_PUBKEY_FILE="$work/$name.pub" \
    -DSETTINGS_DISCORD_APP_ID=1234567890123456789 -P "$root/cmake/build_settings.cmake" >"$name.build.log" 2>&1 &&
    build=yes || build=no
  for who in release build; do
    if [ "${!who}" = "$want" ]; then
      echo "ok: $who, $name key: taken=$want"
    else
      echo "FAILED: $who, $name key: taken=${!who}, wanted $want"; cat "$name.$who.log"
      failures=$((failures + 1))
    fi
  done
done
# What the build took is the whole file, as the client reads it back.
grep -q "$(base64 -w0 short.pub)" short.cpp || { echo "FAILED: the short key is not compiled in whole"; failures=$((failures + 1)); }
exit $((failures > 0))
