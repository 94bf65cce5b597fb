#!/usr/bin/env bash
# Makes a release ready to upload, for those who ship.
#   publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]
#              [--rotate-to HEX]
# RELEASE_DIR holds the program folder's files as they must be after the update. Writes
# OUT_DIR/release-VERSION.zip (the package) and OUT_DIR/server.ini (CRLF lines: [upgrade],
# ver=, url=BASE_URL/release-VERSION.zip, and with --key the signed lines of sign-package.sh),
# then prints what to upload where. --pubkey (HEX or pubkey=HEX, as in client.ini) makes sure
# that KEY is the key the updaters hold. A pubkey= in the release's client.ini must be a usable
# P-256 key, and in a signed release the one the updaters hold: the updaters take it over with
# the update and check every later release against it. --rotate-to (HEX or pubkey=HEX, needs
# --key) hands them a new key on purpose: the release's client.ini must then hold exactly that
# key, while KEY still signs this release. Exit status 2, with one line on standard error, when
# refused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/release-lib.sh"

usage() {
  refuse "usage: publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]" \
    "[--rotate-to HEX]"
}

positional=()
key=
pubkey=
rotate_to=
while (($#)); do
  case "$1" in
    --key) (($# >= 2)) || usage; key=$2; shift 2 ;;
    --pubkey) (($# >= 2)) || usage; pubkey=$2; shift 2 ;;
    --rotate-to) (($# >= 2)) || usage; rotate_to=$2; shift 2 ;;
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
for transient in server.ini Temp updater.log updater.exe.old updater.exe.new updater.download; do
  ! has_entry "$transient" ||
    refuse "the release folder holds the updater's working file ${found##*/}"
done
# The package the updater downloads (updater.download and the archive's extension, its listing)
# and the backup of an installation (updater.backup, updater.backup.done).
for working in "updater.download.*" updater.backup "updater.backup.*"; do
  ! has_entry "$working" ||
    refuse "the release folder holds the updater's working file ${found##*/}"
done

# Why $1 is no public key the updater can use, on one line; nothing when it is one: 128
# hexadecimal digits, x then y, big-endian, both below the field prime, and a point of the
# P-256 curve (what Windows' cryptography would refuse to import).
p256_problem() {
  python3 - "$1" <<'PY'
import re, sys
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
key = sys.argv[1]
if not re.fullmatch("[0-9A-Fa-f]{128}", key):
    print("not 128 hexadecimal digits")
else:
    x, y = int(key[:64], 16), int(key[64:], 16)
    if x >= p or y >= p:
        print("a coordinate is not below the P-256 prime")
    elif (y * y - (x * x * x - 3 * x + b)) % p:
        print("not a point of the P-256 curve")
PY
}

# The keys that the release's client.ini hands the updaters: the values of the pubkey lines in
# its [upgrade] sections, as GetPrivateProfileString reads them (section and key names in any
# case, the value after the first '=' without the blanks and tabs around it), but the empty
# ones, which leave the key the updaters hold as it is. Every such line counts, not just the
# first one that Windows reads, so that none of them can carry a key unseen.
new_pubkeys=()
if has_entry client.ini && [ -f "$found" ]; then
  pubkey_lines=$(python3 - "$found" <<'PY'
import re, sys
sys.stdout.reconfigure(encoding="utf-8", errors="replace")
data = open(sys.argv[1], "rb").read()
if data.startswith(b"\xff\xfe"):
    text = data[2:].decode("utf-16-le", "replace")
elif data.startswith(b"\xfe\xff"):
    text = data[2:].decode("utf-16-be", "replace")
else:
    text = data.removeprefix(b"\xef\xbb\xbf").decode("latin-1")
section = None
for line in re.split("[\r\n]+", text):
    line = line.strip(" \t")
    if line.startswith("["):
        section = line[1:].split("]")[0].strip(" \t").lower()
    elif section == "upgrade" and "=" in line:
        name, value = line.split("=", 1)
        value = value.strip(" \t")
        if name.strip(" \t").lower() == "pubkey" and value:
            print(value.replace("\0", "\\0"))
PY
  )
  [ -z "$pubkey_lines" ] || mapfile -t new_pubkeys <<<"$pubkey_lines"
fi
for value in "${new_pubkeys[@]}"; do
  problem=$(p256_problem "$value")
  [ -z "$problem" ] || refuse "the pubkey in the release's client.ini is no usable key," \
    "$problem: $(printf %q "$value")"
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
if [ -n "$rotate_to" ]; then
  [ -n "$key" ] || refuse "--rotate-to needs --key, the key that signs this release"
  rotate_to=${rotate_to#pubkey=}
  problem=$(p256_problem "$rotate_to")
  [ -z "$problem" ] || refuse "--rotate-to is no usable key, $problem"
  ((${#new_pubkeys[@]})) ||
    refuse "--rotate-to, but the release's client.ini holds no pubkey; no updater would take it"
fi
# A signed release hands the updaters its client.ini's key, and they check the next release
# against it: it must be the key they hold, or the one --rotate-to names.
if [ -n "$key" ]; then
  for value in "${new_pubkeys[@]}"; do
    if [ -n "$rotate_to" ]; then
      [ "${value,,}" = "${rotate_to,,}" ] ||
        refuse "the pubkey in the release's client.ini is not the key --rotate-to names"
    else
      [ "${value,,}" = "${actual,,}" ] ||
        refuse "the pubkey in the release's client.ini is not the key of $key; name it with" \
          "--rotate-to to hand the updaters a new key"
    fi
  done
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
