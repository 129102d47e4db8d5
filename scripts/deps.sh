#!/usr/bin/env bash
# Installs what building and testing Korvalen Varozur needs on Debian 12, skipping what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libfmt-dev libsodium-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libzydis-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang-16 libclang-rt-16-dev
  g++-mingw-w64-x86-64-posix wine64 wine
  minisign openssl curl unicode-data
  chromium xvfb xauth x11-utils imagemagick fonts-bebas-neue librsvg2-bin
  nodejs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get install -y -q --no-install-recommends npm
fi
if [ -f web/tests/package-lock.json ] && [ ! -d web/tests/node_modules ]; then
  npm ci --prefix web/tests --no-audit --no-fund
fi
