#!/bin/sh
# Makes the update test's own keys in the build folder (never in the sources): a minisign key pair
# without a password, whose public key the test's client versions compile in, and a certificate
# authority that those versions trust in place of the public roots, with a certificate for
# "localhost" that the test's fake tracker presents.
#   make_update_test_keys.sh FOLDER
# Writes update.pub, update.key, ca.pem, server.pem and server.key into FOLDER.
set -eu
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -f -p "$work/update.pub" -s "$work/update.key" >/dev/null

# The build folder lives for months: ten years, so its certificates never expire under it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=Korvalen Update Test CA" -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  "authorityKeyIdentifier=keyid" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 3650 -sha256 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# Moved in last, so a stopped run never leaves a half set that looks finished.
for file in update.key server.key server.pem ca.pem update.pub; do
  mv "$work/$file" "$out/$file"
done
