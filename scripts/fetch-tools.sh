#!/usr/bin/env bash
# Provides the two real tools that a program folder ships beside updater.exe, and the
# licence texts that must go with them:
#   7za.exe  - from the npm package 7zip-bin (a Windows x64 build inside the package);
#              7-Zip's License.txt and its copy of the GNU LGPL from Debian's 7zip source
#   curl.exe - cross-compiled for Windows from Debian's own curl source; its COPYING
# All are cached outside the build tree (TOOLS_CACHE, default ~/.cache/updater-tools) and
# only made when missing; licence-sources.txt names the source package of each text. Prints
# the cache folder on its last line.
#   fetch-tools.sh
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done

cache=${TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/updater-tools}
mkdir -p "$cache"
log="$cache/fetch.log"

# Debian's source packages: a deb-src entry for this suite, added once.
need_deb_src() {
  local package=$1
  if ! apt-get source --print-uris -qq "$package" >/dev/null 2>&1; then
    . /etc/os-release
    cat >/etc/apt/sources.list.d/updater-deb-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq >>"$log" 2>&1
  fi
}

# Downloads Debian's source package $1 into the current folder; prints its version.
download_source() {
  need_deb_src "$1"
  apt-get source --download-only -qq "$1" >>"$log" 2>&1
  local dsc
  dsc=$(ls "$1"_*.dsc | head -n 1)
  dsc=${dsc#"$1"_}
  echo "${dsc%.dsc}"
}

# Records where the cached text $1 came from: source package $2, version $3.
note_source() {
  { grep -v "^$1"$'\t' "$cache/licence-sources.txt" 2>/dev/null || true
    printf '%s\t%s %s\n' "$1" "$2" "$3"; } >"$cache/licence-sources.txt.part"
  mv "$cache/licence-sources.txt.part" "$cache/licence-sources.txt"
}

if [ ! -s "$cache/7za.exe" ]; then
  echo "fetch-tools: 7za.exe from npm 7zip-bin@5.2.0" >&2
  work=$(mktemp -d)
  (cd "$work" && npm pack --silent 7zip-bin@5.2.0 >/dev/null 2>>"$log" && tar -xzf 7zip-bin-5.2.0.tgz)
  cp "$work/package/win/x64/7za.exe" "$cache/7za.exe.part"
  mv "$cache/7za.exe.part" "$cache/7za.exe"
  rm -rf "$work"
fi

if [ ! -s "$cache/curl.exe" ]; then
  echo "fetch-tools: building curl.exe from Debian's curl source (about 5 minutes)" >&2
  work=$(mktemp -d)
  (
    cd "$work"
    version=$(download_source curl)
    orig=$(ls curl_*.orig.tar.gz | head -n 1)
    tar -xzf "$orig"
    cd "$(find . -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
    cp COPYING "$cache/curl-COPYING.txt"
    note_source curl-COPYING.txt curl "$version"
    ./configure --host=x86_64-w64-mingw32 --with-schannel --disable-shared --enable-static \
      --without-libpsl --without-zlib --without-brotli --without-zstd --without-libidn2 \
      --without-nghttp2 --disable-ldap --disable-ldaps --disable-manual --disable-dict \
      --disable-gopher --disable-imap --disable-pop3 --disable-smtp --disable-rtsp \
      --disable-telnet --disable-tftp --disable-mqtt --disable-smb \
      CC=x86_64-w64-mingw32-gcc-posix >>"$log" 2>&1
    make -j"$(nproc)" -C lib >>"$log" 2>&1
    make -j"$(nproc)" -C src LDFLAGS=-all-static >>"$log" 2>&1
    cp src/curl.exe "$cache/curl.exe.part"
  )
  mv "$cache/curl.exe.part" "$cache/curl.exe"
  rm -rf "$work"
fi

# The licence texts, also where the tools were cached before they were kept.
if [ ! -s "$cache/curl-COPYING.txt" ]; then
  echo "fetch-tools: curl's COPYING from Debian's curl source" >&2
  work=$(mktemp -d)
  (
    cd "$work"
    version=$(download_source curl)
    tar -xf "$(ls curl_*.orig.tar.* | grep -v '\.asc$' | head -n 1)" --wildcards --no-anchored 'curl-*/COPYING'
    cp curl-*/COPYING "$cache/curl-COPYING.txt"
    note_source curl-COPYING.txt curl "$version"
  )
  rm -rf "$work"
fi

if [ ! -s "$cache/7-Zip-License.txt" ] || [ ! -s "$cache/7-Zip-copying.txt" ]; then
  echo "fetch-tools: 7-Zip's License.txt from Debian's 7zip source" >&2
  work=$(mktemp -d)
  (
    cd "$work"
    version=$(download_source 7zip)
    tar -xf "$(ls 7zip_*.orig.tar.* | grep -v '\.asc$' | head -n 1)" --wildcards --no-anchored \
      '*/DOC/License.txt' '*/DOC/copying.txt'
    cp */DOC/License.txt "$cache/7-Zip-License.txt"
    cp */DOC/copying.txt "$cache/7-Zip-copying.txt"
    note_source 7-Zip-License.txt 7zip "$version"
    note_source 7-Zip-copying.txt 7zip "$version"
  )
  rm -rf "$work"
fi

echo "$cache"
