#!/usr/bin/env bash
# Provides the two real tools that a program folder ships beside updater.exe:
#   7za.exe  - from the npm package 7zip-bin (a Windows x64 build inside the package)
#   curl.exe - cross-compiled for Windows from Debian's own curl source
# Both are cached outside the build tree (TOOLS_CACHE, default ~/.cache/updater-tools) and
# only made when missing. Prints the cache folder on its last line.
set -euo pipefail

cache=${TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/updater-tools}
mkdir -p "$cache"
log="$cache/fetch.log"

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
  src_list=/etc/apt/sources.list.d/updater-deb-src.sources
  if ! apt-get source --print-uris -qq curl >/dev/null 2>&1; then
    . /etc/os-release
    cat >"$src_list" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq >>"$log" 2>&1
  fi
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source --download-only -qq curl >>"$log" 2>&1
    orig=$(ls curl_*.orig.tar.gz | head -n 1)
    tar -xzf "$orig"
    cd "$(find . -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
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

echo "$cache"
