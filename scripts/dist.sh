#!/usr/bin/env bash
# Writes the folder a publisher ships, build/dist/ (DIST_DIR): updater.exe as built
# (stripped), curl.exe and 7za.exe, a sample client.ini, and the licence texts that go with
# these programs, with THIRD-PARTY-NOTICES.txt saying which covers what. Installs, fetches
# and builds what is missing first, as scripts/demo.sh does. See "What to ship" in
# docs/publishing.md.
#   dist.sh
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
mkdir -p "$build"
echo "dist: building updater.exe (log: $build/dist-build.log)" >&2
bash "$root/scripts/build.sh" "$tools" --target updater >"$build/dist-build.log" 2>&1 ||
  { tail -n 30 "$build/dist-build.log"; exit 1; }

dist=${DIST_DIR:-$build/dist}
rm -rf "$dist"
mkdir -p "$dist"
cp "$build/bin/updater.exe" "$tools/curl.exe" "$tools/7za.exe" "$dist/"
cp "$tools/curl-COPYING.txt" "$tools/7-Zip-License.txt" "$tools/7-Zip-copying.txt" "$dist/"
python3 "$root/scripts/runtime-notices.py" >"$dist/mingw-w64-runtime.txt"

crlf() { sed 's/$/\r/'; }

# A value keeps the text after it, comments included: comments stay on lines of their own.
crlf >"$dist/client.ini" <<'INI'
; Settings of updater.exe. Comments only on lines of their own: a value keeps all the text
; after its "=", so a comment behind a value would become part of it.
[air]
; Where the update server's server.ini is.
url=https://updates.example.com/tallowmere/server.ini

[upgrade]
; The installed version. The updater writes it after each installed update.
ver=1
; To install only signed packages, add the pubkey= line that
; "scripts/sign-package.sh --public KEY.pem" prints. Add no pubkey= line without a key:
; an empty key refuses every package.
; To keep a log of each run in updater.log beside updater.exe, add: log=1

; The program the updater starts is Tallowmere.exe, hidden, without arguments. For another
; name and another start, add a [run] section (README.md, "client.ini"), for example:
; [run]
; app=MyGame.exe
; wait=MyLauncher.exe
; mutex=MyGame updater
; args=pass
; folder=program
; show=normal
INI

# Versions as the shipped programs name themselves; the sources of the texts as fetched.
curl_version=$(grep -a -o -m 1 'curl [0-9][0-9.]* (x86_64-w64-mingw32)' "$dist/curl.exe" | cut -d' ' -f2)
sevenzip_version=$(grep -a -o -m 1 '7-Zip (a) [0-9][0-9.]* (x64)' "$dist/7za.exe" | cut -d' ' -f3)
sevenzip_copyright=$(grep -a -o -m 1 'Copyright (c) [0-9-]* Igor Pavlov' "$dist/7za.exe")
source_of() { sed -n "s/^$1\t//p" "$tools/licence-sources.txt"; }
curl_source=$(source_of curl-COPYING.txt)
sevenzip_source=$(source_of 7-Zip-License.txt)
for value in curl_version sevenzip_version sevenzip_copyright curl_source sevenzip_source; do
  [ -n "${!value}" ] || { echo "dist: cannot tell $value" >&2; exit 1; }
done

crlf >"$dist/THIRD-PARTY-NOTICES.txt" <<NOTICES
Third-party software in this folder, and the files that hold its licences
=========================================================================

updater.exe
  Holds runtime code that the mingw-w64 GCC toolchain links in:
  - the mingw-w64 runtime (start-up code and parts of the C library):
    mingw-w64-runtime.txt
  - GCC's runtime libraries (libstdc++, libgcc): GPL 3 with the GCC Runtime Library
    Exception, which asks for no notice in programs compiled with GCC.

curl.exe
  curl $curl_version (https://curl.se/), built for Windows (Schannel) from Debian's curl
  source package, $curl_source.
  Licence: curl-COPYING.txt
  Built with the same toolchain, it also holds mingw-w64 runtime code, David M. Gay's
  gdtoa for printf and winpthreads (POSIX threads) among it: mingw-w64-runtime.txt

7za.exe
  7-Zip $sevenzip_version, the standalone console version ("7-Zip Extra"), unchanged from
  the npm package 7zip-bin 5.2.0. $sevenzip_copyright.
  Licence: the GNU LGPL, version 2.1 or later: 7-Zip-License.txt (7-Zip's License.txt)
  and 7-Zip-copying.txt (the text of the GNU LGPL 2.1).
  7-Zip-License.txt is the text of a later 7-Zip release, as Debian's 7zip source
  package carries it ($sevenzip_source). Its sections on RAR,
  LZFSE, ZSTD and XXH64 code do not concern 7za.exe, which holds none of these ("7za i"
  lists no such format, codec or hash).
  The source code of 7-Zip $sevenzip_version is published at https://www.7-zip.org/
  (7z${sevenzip_version//./}-src.7z) and at https://sourceforge.net/projects/sevenzip/files/.
NOTICES

echo "dist: $dist"
(cd "$dist" && find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2)
