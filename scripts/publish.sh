#!/usr/bin/env bash
# Makes a release ready to upload, for those who ship.
#   publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]
# RELEASE_DIR holds the program folder's files as they must be after the update. Writes
# OUT_DIR/release-VERSION.zip (the package) and OUT_DIR/server.ini (CRLF lines: [upgrade],
# ver=, url=BASE_URL/release-VERSION.zip, and with --key the signed lines of sign-package.sh),
# then prints what to upload where. --pubkey (HEX or pubkey=HEX, as in client.ini) makes sure
# that KEY is the key the updaters hold. Exit status 2, with one line on standard error, when
# refused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/release-lib.sh"

usage() {
  refuse "usage: publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]"
}

positional=()
key=
pubkey=
while (($#)); do
  case "$1" in
    --key) (($# >= 2)) || usage; key=$2; shift 2 ;;
    --pubkey) (($# >= 2)) || usage; pubkey=$2; shift 2 ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} == 4)) || usage
release=${positional[0]} version=${positional[1]} base_url=${positional[2]} out=${positional[3]}

[ -d "$release" ] || refuse "no release folder $release"
release=$(cd "$release" && pwd -P)

# Whether the release folder has an entry named $1 in any ASCII case, as Windows sees names;
# the first such entry in $found.
has_entry() {
  local pattern= c i entries
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    if [[ $c == [A-Za-z] ]]; then pattern+="[${c,}${c^}]"; else pattern+=$c; fi
  done
  shopt -s nullglob
  entries=("$release"/$pattern)
  shopt -u nullglob
  found=${entries[0]:-}
  [ -n "$found" ]
}

# The updater starts Tallowmere.exe after every update.
has_entry Tallowmere.exe && [ -f "$found" ] ||
  refuse "the release folder holds no Tallowmere.exe: $release"
# Files the updater makes and removes in the program folder while it works; a package that
# carries them would clash with the next run.
for transient in server.ini Temp updater.log updater.exe.old updater.exe.new; do
  ! has_entry "$transient" ||
    refuse "the release folder holds the updater's working file ${found##*/}"
done

is_strict_version "$version" || refuse "VERSION must be a decimal signed 32-bit number" \
  "without '+', blanks or leading zeros: $(printf %q "$version")"
version=$(canonical_version "$version")

[[ $base_url =~ ^https?://[^/] ]] ||
  refuse "BASE_URL must begin with http:// or https:// and a host: $(printf %q "$base_url")"
# What the updater refuses to hand to curl.exe (app/update_text.h), and the 254 bytes it reads.
[[ ! $base_url =~ [[:space:][:cntrl:]\"] ]] ||
  refuse "BASE_URL holds a blank, a double quote or a control character; percent-encode them"
package_name=release-$version.zip
package_url=${base_url%/}/$package_name
((${#package_url} <= 254)) ||
  refuse "the package URL is longer than the 254 bytes the updater reads: $package_url"

if [ -n "$key" ]; then
  # Refuses what is no P-256 key before anything is written.
  actual=$(bash "$here/sign-package.sh" --public "$key")
  actual=${actual#pubkey=}
fi
if [ -n "$pubkey" ]; then
  [ -n "$key" ] || refuse "--pubkey needs --key, the key that must match it"
  expected=${pubkey#pubkey=}
  [[ $expected =~ ^[0-9A-Fa-f]{128}$ ]] ||
    refuse "--pubkey must be 128 hexadecimal digits, as client.ini holds them"
  [ "${actual,,}" = "${expected,,}" ] || refuse "the key $key does not match the given --pubkey"
fi

out=$(realpath -m -- "$out")
case "$out/" in "$release"/*) refuse "OUT_DIR must lie outside the release folder" ;; esac
mkdir -p "$out"

# Deflated, with an entry for every folder (empty ones too); zipfile flags non-ASCII names as
# UTF-8, which 7-Zip honours.
python3 - "$release" "$out/$package_name.part" <<'PY'
import os, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as archive:
    for folder, folders, files in os.walk(source):
        folders.sort()
        relative = os.path.relpath(folder, source)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        if prefix:
            archive.write(folder, prefix)
        for name in sorted(files):
            archive.write(os.path.join(folder, name), prefix + name)
PY

signed=()
if [ -n "$key" ]; then
  lines=$(bash "$here/sign-package.sh" "$key" "$out/$package_name.part" "$version")
  while IFS= read -r line; do
    [[ $line == ver=* ]] || signed+=("$line")
  done <<<"$lines"
fi
{
  printf '%s\r\n' "[upgrade]" "ver=$version" "url=$package_url"
  ((${#signed[@]} == 0)) || printf '%s\r\n' "${signed[@]}"
} >"$out/server.ini.part"
# Both files or neither.
mv -f "$out/$package_name.part" "$out/$package_name"
mv -f "$out/server.ini.part" "$out/server.ini"

# Where the updaters look for server.ini: the release's own client.ini, when it names it.
server_ini_url=
if has_entry client.ini && [ -f "$found" ]; then
  server_ini_url=$(tr -d '\r' <"$found" | awk '
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t\[\]]/, "", section); next }
    section == "air" && tolower($0) ~ /^[ \t]*url[ \t]*=/ {
      sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t]+$/, ""); print; exit
    }')
fi

echo "release $version$([ -n "$key" ] && echo ", signed" || echo ", unsigned"), ready to upload:"
echo "1. $out/$package_name"
echo "   to $package_url"
echo "2. then $out/server.ini"
if [ -n "$server_ini_url" ]; then
  echo "   to $server_ini_url"
else
  echo "   to the address that client.ini's [air] url names"
fi
