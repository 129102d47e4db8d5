#!/bin/sh
# Builds the Windows client's C libraries (zlib, libsodium, curl, libzip) from Debian's source
# packages with the mingw-w64 toolchain, as static libraries, into a cache shared by every build
# on this machine; and takes the whole header of cpp-httplib (the Windows tests' fake servers)
# from its source package, since Debian's own header holds only the declarations:
#
#   windows_deps.sh CACHE_ROOT JOBS TOOLCHAIN_FILE [benchmark]
#
# prints one line per library, "name=prefix", each prefix holding include/ and lib/. With
# `benchmark`, Google Benchmark too (for the benchmarks built for Windows), its line last.
#
# The sources come from `apt-get source` through a private apt configuration: a deb-src entry for
# each Debian mirror the machine already uses, with its own lists and cache under CACHE_ROOT/apt,
# so the machine's own apt sources and lists are never touched. Each library is kept under its
# source package's version (curl and libzip also under zlib's, which they are built against). A
# library is built in a temporary folder and renamed into place only once complete, so a build
# that was stopped halfway is never taken for a finished one. The whole run holds a lock, so two
# builds of the project started together build each library once. Only what the client links is
# built (no programs, tests or manuals), and once zlib is there the others build side by side: a
# configure script runs on one core, and beside it another library's compiler keeps the rest busy.
set -eu

root=$1
jobs=$2
toolchain=$3
# Raise when a recipe below changes: every library is then built again.
recipe=r3
host=x86_64-w64-mingw32
cc=$host-gcc-posix

say() { echo "windows libraries: $*" >&2; }
fail() { say "$*"; exit 1; }

apt_dir=$root/apt
store=$root/windows-deps/$recipe
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$store"
exec 9>"$root/windows-deps/lock"
flock 9
# Under the lock, any temporary folder left behind is from a build that was stopped.
rm -rf "$store"/tmp.*

apt_opts="-q -o Dir::Etc::SourceList=$apt_dir/sources.list -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache -o APT::Sandbox::User=$(id -un)
  -o Acquire::Languages=none -o APT::Get::Only-Source=true"

# Makes the private apt configuration ready for `apt-get source`: only needed when a library
# must be built, so a build whose libraries are all cached never reaches the network.
prepare_apt() {
  # Once per run (fetches run in subshells, which share $$).
  ready=$store/tmp.apt-ready.$$
  [ ! -e "$ready" ] || return 0
  # One deb-src line per suite of every Debian entry of the machine (deb822 .sources files and
  # one-line lists), for the release this machine runs.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || fail "the Debian release of this machine is unknown (/etc/os-release)"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v release="$codename" '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            n = split(uris, u, " "); m = split(suites, s, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
              if (u[i] ~ /\/debian(-security)?\/?$/ && (s[j] == release || index(s[j], release "-") == 1))
                print "deb-src" (signed != "" ? " [signed-by=" signed "]" : "") " " u[i] " " s[j] " " components
          }
          types = uris = suites = components = signed = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0; else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0; else if (key == "components") components = $0
          else if (key == "signed-by") signed = $0; else if (key == "enabled") enabled = tolower($0)
        }
        END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v release="$codename" '
        $1 == "deb" {
          options = ""; i = 2
          if ($2 ~ /^\[/) { while ($i !~ /\]$/) { options = options $i " "; i++ } options = options $i " "; i++ }
          if ($i ~ /\/debian(-security)?\/?$/ && ($(i+1) == release || index($(i+1), release "-") == 1)) {
            line = "deb-src " options $i
            for (k = i + 1; k <= NF; k++) line = line " " $k
            print line
          }
        }' "$f"
    done
  } | sort -u >"$apt_dir/sources.list.new"
  [ -s "$apt_dir/sources.list.new" ] || fail "no Debian mirror for $codename in /etc/apt: cannot fetch source packages"

  # Refreshed before every fetch, so a new security release is what gets built; offline, the
  # previous lists serve.
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  say "reading the source package lists ($(wc -l <"$apt_dir/sources.list") suites)"
  # shellcheck disable=SC2086
  if ! apt-get $apt_opts update >"$apt_dir/update.log" 2>&1; then
    if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*')" ]; then
      cat "$apt_dir/update.log" >&2
      fail "could not read the source package lists"
    fi
    say "could not refresh the source package lists; using the previous ones"
  fi
  touch "$ready"
}

# The newest version of source package $1 that the mirrors list, as apt takes it.
newest_version() {
  # The libraries build side by side, but apt's lists and downloads are reached one at a time.
  # (Always called in a subshell, which the lock ends with.)
  exec 8>"$apt_dir/lock"
  flock 8
  prepare_apt
  # shellcheck disable=SC2086
  apt-cache $apt_opts showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# The version to build: the one of the machine's own development package $2, so both builds of
# the client link the same code; else the newest one listed.
source_version() {
  version=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
  [ -n "$version" ] || version=$(newest_version "$1")
  echo "$version"
}

# Fetches and unpacks source package $1 at version $2 (Debian's patches applied) into a new
# folder of $work; prints the unpacked tree, or fails with the log shown.
fetch() {
  exec 8>"$apt_dir/lock"
  flock 8
  prepare_apt
  dir=$(mktemp -d "$work/src.XXXXXX")
  # shellcheck disable=SC2086
  if ! (cd "$dir" && apt-get $apt_opts source "$1=$2" >"$dir/fetch.log" 2>&1); then
    cat "$dir/fetch.log" >&2
    return 1
  fi
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || fail "the source package $1 did not unpack"
  echo "$tree"
}

# Runs a build step with its output in a log; on failure shows the end of the log.
step() {
  log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "failed: $*"
  fi
}

# The host's pkg-config must not offer its own libraries to a Windows build.
export PKG_CONFIG_LIBDIR=/nonexistent
export PKG_CONFIG_PATH=

build_zlib() {
  tree=$1 out=$2
  (cd "$tree" && step "$work/zlib.log" env CHOST=$host CC=$cc AR=$host-ar RANLIB=$host-ranlib \
    ./configure --static)
  step "$work/zlib.log" make -C "$tree" -j"$jobs" libz.a
  mkdir -p "$out/include" "$out/lib"
  cp "$tree/zlib.h" "$tree/zconf.h" "$out/include/"
  cp "$tree/libz.a" "$out/lib/"
}

build_libsodium() {
  tree=$1 out=$2
  (cd "$tree" && step "$work/libsodium.log" ./autogen.sh -s &&
    step "$work/libsodium.log" ./configure --host=$host CC=$cc --prefix="$out" \
      --disable-shared --enable-static --disable-dependency-tracking)
  # The library and its headers are all under src/; the tests are not needed.
  step "$work/libsodium.log" make -C "$tree/src" -j"$jobs" install
}

build_curl() {
  tree=$1 out=$2 zlib=$3
  # Schannel for TLS and zlib for gzip answers, nothing else: every other optional library off,
  # and of the protocols only HTTP and HTTPS, the client's (a redirect elsewhere is refused as an
  # unknown scheme either way). curl's CMake build, not its configure script: on Windows it takes
  # the answers of most of its probes from its own table of the system, where the script compiles
  # and links a test program for each, one at a time, and was most of this whole step's time.
  # The library holds the same functions, compiled at -O2 as the script did; the only difference
  # is that its resolver's threads are Windows threads rather than winpthreads.
  step "$work/curl.log" cmake -S "$tree" -B "$tree/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_ZLIB=ON -DZLIB_LIBRARY="$zlib/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$zlib/include" -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LIBCURL_OPTION=ON
  step "$work/curl.log" cmake --build "$tree/build" --parallel "$jobs" --target install
}

build_libzip() {
  tree=$1 out=$2 zlib=$3
  step "$work/libzip.log" cmake -S "$tree" -B "$tree/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DZLIB_LIBRARY="$zlib/lib/libz.a" -DZLIB_INCLUDE_DIR="$zlib/include"
  step "$work/libzip.log" cmake --build "$tree/build" --parallel "$jobs" --target install
}

build_benchmark() {
  tree=$1 out=$2
  # Debian's patch takes the version from GIT_VERSION; 0.0.0 means the project's own.
  step "$work/benchmark.log" cmake -S "$tree" -B "$tree/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=0.0.0
  step "$work/benchmark.log" cmake --build "$tree/build" --parallel "$jobs" --target install
}

build_cpp_httplib() {
  tree=$1 out=$2
  mkdir -p "$out/include"
  cp "$tree/httplib.h" "$out/include/"
}

# The cache folder of $1 at version $2 (built against the zlib prefix $3, if any).
cache_folder() {
  # Without the epoch, as in the source files' names.
  key=${1}_${2#*:}
  [ -z "$3" ] || key=${key}_with_$(basename "$3")
  echo "$store/$key"
}

# ensure NAME HOST_PACKAGE [ZLIB_PREFIX]: the cached prefix of NAME, built first when missing.
ensure() {
  name=$1 zlib=${3:-}
  version=$(source_version "$name" "$2")
  [ -n "$version" ] || fail "no source package $name in $apt_dir/sources.list"
  final=$(cache_folder "$name" "$version" "$zlib")
  [ ! -d "$final" ] || { echo "$final"; return; }
  work=$(mktemp -d "$store/tmp.$(basename "$final").XXXXXX")
  if ! tree=$(fetch "$name" "$version"); then
    # The mirror may have moved on from the machine's own version (a newer security release).
    newest=$(newest_version "$name")
    [ -n "$newest" ] && [ "$newest" != "$version" ] ||
      fail "could not fetch the source package $name $version"
    say "$name $version is no longer on the mirror: building $newest"
    version=$newest
    final=$(cache_folder "$name" "$version" "$zlib")
    [ ! -d "$final" ] || { rm -rf "$work"; echo "$final"; return; }
    tree=$(fetch "$name" "$version") || fail "could not fetch the source package $name $version"
  fi
  started=$(date +%s)
  say "building $name $version (load $(cut -d' ' -f1-3 /proc/loadavg))"
  "build_$(echo "$name" | tr - _)" "$tree" "$work/prefix" "$zlib"
  # The prefix is renamed, so nothing inside may remember the temporary path.
  rm -rf "$work/prefix/lib/pkgconfig" "$work/prefix/lib/cmake" "$work/prefix/share" \
    "$work/prefix/bin" "$work/prefix"/lib/*.la
  mv -T "$work/prefix" "$final" || fail "could not store $final"
  rm -rf "$work"
  say "built $name $version in $(($(date +%s) - started)) s"
  echo "$final"
}

# ensure_beside NAME HOST_PACKAGE [ZLIB_PREFIX]: ensure in the background, its prefix kept for
# taken NAME once every build has ended; the run fails when that build failed (which said why).
results=$store/tmp.results.$$
mkdir "$results"
ensure_beside() { (ensure "$@" >"$results/$1") & }
taken() {
  [ -s "$results/$1" ] || fail "$1 was not built"
  cat "$results/$1"
}

zlib=$(ensure zlib zlib1g-dev)
ensure_beside libsodium libsodium-dev
ensure_beside curl libcurl4-openssl-dev "$zlib"
ensure_beside libzip libzip-dev "$zlib"
ensure_beside cpp-httplib libcpp-httplib-dev
[ "${4:-}" != benchmark ] || ensure_beside benchmark libbenchmark-dev
wait
sodium=$(taken libsodium)
curl=$(taken curl)
zip=$(taken libzip)
httplib=$(taken cpp-httplib)
[ "${4:-}" != benchmark ] || benchmark=$(taken benchmark)
rm -rf "$results" "$store/tmp.apt-ready.$$"
printf 'zlib=%s\nlibsodium=%s\ncurl=%s\nlibzip=%s\nhttplib=%s\n' "$zlib" "$sodium" "$curl" "$zip" \
  "$httplib"
[ -z "${benchmark:-}" ] || printf 'benchmark=%s\n' "$benchmark"
