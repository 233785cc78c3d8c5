#!/usr/bin/env bash
# Cross-builds the Windows build's libraries from Debian's source packages and
# prints the prefix they are installed in (the last line of stdout).
#
# The prefix lives outside the source tree and is named by a hash of the
# recipe: this script, the toolchain file and the source packages' versions.
# A prefix whose stamp exists is complete and is reused as it is.
set -euo pipefail
# Read whole before it runs, so an edit during a build cannot change it.
{

root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
base=${VELMOR_WINDOWS_DEPS:-/var/cache/velmor/windows-deps}
triple=x86_64-w64-mingw32
jobs=$(nproc)
started=$(date +%s)

sources=(fmtlib googletest benchmark brotli libsodium libzip curl icu nlohmann-json3)

log() { echo "windows-deps: [$(( $(date +%s) - started )) s] $*" >&2; }

# A private apt configuration that knows only the source index of the mirror
# the machine's apt already uses; /etc/apt stays untouched.
apt_dir="$base/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"

mirror_and_suite() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      /^[[:space:]]*$/ { if (uri != "" && suite != "" && suite !~ /security/) { print uri, suite; found = 1; exit }
                         uri = ""; suite = ""; next }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { suite = $2 }
      END { if (!found && uri != "" && suite != "" && suite !~ /security/) print uri, suite }
    ' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) !~ /security/) print $i, $(i + 1) }' /etc/apt/sources.list
  fi
}

read -r mirror suite < <(mirror_and_suite | head -n1)
[ -n "${mirror:-}" ] || { log "no Debian mirror found in /etc/apt"; exit 1; }
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  > "$apt_dir/sources.list"

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)

# The index is refreshed once a day at most, so a rerun with a built prefix
# needs no network. Runs side by side share it: one refreshes, the others wait.
exec 8>"$apt_dir/.lock"
flock 8
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
  log "updating the private source index ($mirror $suite)"
  apt-get "${apt_opts[@]}" update -qq >&2
fi

versions=""
for s in "${sources[@]}"; do
  v=$(apt-cache "${apt_opts[@]}" showsrc "$s" | awk '$1 == "Version:" { print $2; exit }')
  [ -n "$v" ] || { log "no source package $s"; exit 1; }
  versions+="$s=$v"$'\n'
done
exec 8>&-

# A prefix built by another cross compiler (or for another wine) is not reused.
tools=$("$triple-gcc-posix" --version | head -n1; "$triple-g++-posix" --version | head -n1; wine --version 2>/dev/null)
hash=$( { cat "$0" "$toolchain"; printf '%s\n%s' "$versions" "$tools"; } | sha256sum | cut -c1-16)
prefix="$base/$hash"
stamp="$prefix/.complete"

# Another run may be building this prefix right now: wait for it rather than
# take its half-built prefix for a failed one.
exec 9>"$prefix.lock"
if ! flock -n 9; then
  log "waiting for another run that builds $prefix"
  flock 9
fi

if [ -f "$stamp" ]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

rm -rf "$prefix"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-windows-deps.XXXXXX")
# A failed build leaves its sources and logs for a look.
trap 'if [ $? -eq 0 ]; then rm -rf "$work"; else log "failed; the build is in $work"; fi' EXIT
mkdir -p "$prefix"

fetch() {
  local src=$1
  (cd "$work" && apt-get "${apt_opts[@]}" source -qq --download-only "$src" >&2 &&
    dpkg-source --no-check -x "$(ls "$src"_*.dsc | head -n1)" "$work/$src" >/dev/null)
}

cmake_build() {
  local src=$1; shift
  cmake -S "$work/$src" -B "$work/$src/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVELMOR_WINDOWS_DEPS="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/$src/_build" -j "$jobs"
  cmake --install "$work/$src/_build"
}

cross_env=(CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
           STRIP=$triple-strip RC=$triple-windres WINDRES=$triple-windres)

exec 8>"$apt_dir/.lock"
flock 8
for s in "${sources[@]}"; do
  log "fetching $s"
  fetch "$s"
done
exec 8>&-

# The cross build runs ICU's data tools on this machine: Debian's own
# (icu-devtools) when they are of the source's version, else a host build of
# only the libraries and the tools that package prebuilt data, without
# optimisation (they only copy data). The project reads one item of ICU's data,
# the UTS #46 mapping (uidna); the library has its core properties and NFC
# built in, so the rest of the 30 MB archive is left out. It uses only ICU's
# common library, so the i18n library, the larger half of ICU, is not built for
# Windows. ICU installs its static data archive into bin/, which it does not
# create.
build_icu() {
  local native="$work/icu-native" cross="$work/icu-cross" kept="$work/icu-data" archive
  mkdir -p "$native" "$cross" "$kept" "$prefix/bin"
  local tools=(icupkg pkgdata genccode gencmn) tool
  (cd "$native" &&
    CFLAGS=-O0 CXXFLAGS=-O0 "$work/icu/source/configure" --disable-shared --enable-static --disable-tests \
      --disable-samples --disable-extras &&
    mkdir -p lib bin && make config/icucross.mk config/icucross.inc)
  if [ "$(dpkg-query -W -f='${Version}' icu-devtools 2>/dev/null)" = "$(sed -n 's/^icu=//p' <<<"$versions")" ]; then
    for tool in "${tools[@]}"; do ln -s "$(command -v "$tool" || echo "/usr/sbin/$tool")" "$native/bin/$tool"; done
  else
    for d in stubdata common i18n tools/toolutil "${tools[@]/#/tools/}"; do
      make -j "$jobs" -C "$native/$d"
    done
  fi

  archive=$(ls "$work"/icu/source/data/in/icudt*l.dat)
  echo uts46.nrm >"$kept/keep.txt"
  "$native/bin/icupkg" -x uts46.nrm -d "$kept" "$archive"
  "$native/bin/icupkg" -s "$kept" -a "$kept/keep.txt" new "$kept/$(basename "$archive")"
  mv "$kept/$(basename "$archive")" "$archive"

  local parts=(SUBDIRS="stubdata common data")
  (cd "$cross" &&
    env "${cross_env[@]}" "$work/icu/source/configure" --host=$triple --prefix="$prefix" \
      --with-cross-build="$native" --disable-shared --enable-static --with-data-packaging=static \
      --disable-tests --disable-samples --disable-extras --disable-tools &&
    make -j "$jobs" "${parts[@]}" && make "${parts[@]}" install)
  rm -f "$prefix/lib/pkgconfig/icu-i18n.pc"
  # On Windows ICU names its static archives with an s (libsicuuc.a); users
  # and its own .pc files may ask for the plain names.
  cp "$prefix/lib/libsicuuc.a" "$prefix/lib/libicuuc.a"
  # The data archive it installs into bin/ (sicudt.a); lib/ has only the stub
  # data, with which every lookup of ICU's data (IDNA among them) fails.
  [ -f "$prefix/bin/sicudt.a" ] || { echo "ICU built no data archive"; return 1; }
  local n
  for n in libsicudt libicudt libicudata; do cp "$prefix/bin/sicudt.a" "$prefix/lib/$n.a"; done
  rm -f "$prefix/bin/sicudt.a"
}

build_fmt() { cmake_build fmtlib -DFMT_DOC=OFF -DFMT_TEST=OFF; }

build_googletest() { cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }

# Debian takes the version out of git, which its source has none of; 0.0.0
# makes it fall back to the project version.
build_benchmark() {
  cmake_build benchmark -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=0.0.0
}

build_nlohmann_json() { cmake_build nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON; }

# This brotli always builds DLLs too, with the static archives named -static;
# the static ones take the plain names so -lbrotlidec links statically.
build_brotli() {
  cmake_build brotli -DBROTLI_DISABLE_TESTS=ON
  local l
  for l in common dec enc; do
    rm -f "$prefix/lib/libbrotli$l.dll.a"
    mv "$prefix/lib/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"
  done
  rm -f "$prefix"/bin/libbrotli*.dll
}

# Debian's zlib comes as a DLL import library too; the archive is the one.
build_libzip() {
  cmake_build libzip -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_curl() {
  cmake_build curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

# Debian's source has no configure script; its package makes one with autoreconf.
build_libsodium() {
  (cd "$work/libsodium" && autoreconf -fi &&
    env "${cross_env[@]}" ./configure --host=$triple --prefix="$prefix" --disable-shared \
      --enable-static --disable-dependency-tracking &&
    make -j "$jobs" && make install)
}

# Configure steps run on one core and take much of each library's time, so
# three chains of libraries build side by side; each keeps its output in a
# log of its own, shown when it fails.
chain() {
  local name=$1 lib t0
  shift
  for lib in "$@"; do
    t0=$(date +%s)
    # Started on its own, not inside an || list, so that errexit holds in it.
    "build_${lib//-/_}" >>"$work/$name.log" 2>&1 &
    wait $! || { log "building $lib failed"; return 1; }
    log "built $lib in $(( $(date +%s) - t0 )) s"
  done
}
pids=()
chain icu icu & pids+=($!)
chain network curl libzip brotli & pids+=($!)
chain rest libsodium googletest benchmark fmt nlohmann-json & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if ((failed)); then
  for f in "$work"/*.log; do
    log "--- $(basename "$f" .log)"
    tail -n 30 "$f" >&2
  done
  exit 1
fi

# Static Windows builds of these libraries need a define in every user, or
# their headers declare every function as imported from a DLL.
add_cflag() {
  local pc="$prefix/lib/pkgconfig/$1.pc" flag=$2
  grep -q -- "$flag" "$pc" || sed -i "s|^Cflags:\(.*\)$|Cflags:\1 $flag|" "$pc"
}
add_cflag libsodium -DSODIUM_STATIC
add_cflag libzip -DZIP_STATIC
add_cflag libcurl -DCURL_STATICLIB
add_cflag icu-uc -DU_STATIC_IMPLEMENTATION

touch "$stamp"
log "built $prefix in $(( $(date +%s) - started )) s"
echo "$prefix"
exit 0
}
