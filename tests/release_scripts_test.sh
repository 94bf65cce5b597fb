#!/usr/bin/env bash
# scripts/sign-package.sh and scripts/publish.sh as those who ship use them: their refusals,
# their exact output, a package that the real 7za.exe unpacks into the release folder again,
# deltas that it unpacks over the older release into the new one, and fresh openssl keys and
# signatures that Windows' own cryptography accepts under Wine (release_verify.exe), while a
# changed package or version is refused there.
# publish.sh's check of a release's client.ini is held against what the updater makes of the same
# files (client_ini_reads.exe), natively and as client-ini-check.exe under Wine.
#   release_scripts_test.sh RELEASE_VERIFY_EXE TOOLS_DIR CLIENT_INI_READS_EXE CLIENT_INI_CHECK_EXE
#                           UPDATER_EXE
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
verify_exe=${1:?release_verify.exe}
tools=${2:?folder of 7za.exe}
reads_exe=${3:?client_ini_reads.exe}
check_exe=${4:?client-ini-check.exe}
updater_exe=${5:?updater.exe}
. "$root/scripts/wine-env.sh"
sign=$root/scripts/sign-package.sh
publish=$root/scripts/publish.sh

work=$(mktemp -d)
# publish.sh builds its check of client.ini once into this cache, the build folder's when there
# is one, and reuses it from run to run.
export XDG_CACHE_HOME=${BUILD_DIR:+$BUILD_DIR/publish-cache}
: "${XDG_CACHE_HOME:=$work/cache}"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # NAME ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"
}
# Runs a command: standard output in $out, standard error in $err, exit status in $status.
run() {
  "$@" >"$work/.stdout" 2>"$work/.stderr" </dev/null
  status=$?
  out=$(cat "$work/.stdout")
  err=$(cat "$work/.stderr")
}
# NAME COMMAND...: exit status 2, one line on standard error, nothing on standard output.
expect_refused() {
  local name=$1
  shift
  run "$@"
  expect_eq "$name: exit status" "$status" 2
  expect_eq "$name: lines on standard error" "$(wc -l <"$work/.stderr")" 1
  expect_eq "$name: standard output" "$out" ""
}
windows_path() {
  local path=${1//\//\\}
  echo "Z:$path"
}
# Runs a Windows program; its output in $out and its exit status in $status. Output goes through
# a file: services Wine starts along would keep a pipe open.
run_windows() {
  wine "$@" >"$work/wine.out" 2>/dev/null </dev/null
  status=$?
  out=$(tr -d '\r' <"$work/wine.out")
}
# KEY: its public point as openssl prints it, x then y, without the 04 in front.
openssl_point() {
  openssl ec -in "$1" -noout -text 2>/dev/null | sed -n '/^pub:/,/^ASN1/p' | sed '1d;$d' |
    tr -d ' :\n' | cut -c3-
}
# HEX (r then s) -> DER ECDSA signature, for openssl's own verification.
der_signature() {
  python3 -c '
import sys
h = sys.argv[1]
def integer(n):
    b = n.to_bytes(n.bit_length() // 8 + 1, "big")
    return b"\x02" + bytes([len(b)]) + b
body = integer(int(h[:64], 16)) + integer(int(h[64:], 16))
sys.stdout.buffer.write(b"\x30" + bytes([len(body)]) + body)' "$1"
}
openssl_verifies() {  # KEY SIGNATURE_HEX FILE
  openssl ec -in "$1" -pubout -out "$work/verify.pub" 2>/dev/null
  der_signature "$2" >"$work/verify.der"
  openssl dgst -sha256 -verify "$work/verify.pub" -signature "$work/verify.der" "$3" >/dev/null 2>&1
}
value_of() {  # NAME TEXT: the value of the NAME= line of the text's first section
  sed -n "1,/^\[/{s/^$1=//p}" <<<"$2" | tr -d '\r'
}
# OUT BASE_URL [MIRROR_URL...]: what publish.sh says to upload of release 5's files in OUT, all of
# its objects new there: items 2 and 3.
files_items() {
  local out=$1 url=$2 count bytes mirror
  shift 2
  count=$(find "$out/objects" -name '*.zip' | wc -l)
  bytes=$(find "$out/objects" -name '*.zip' -exec cat {} + | wc -c)
  echo "2. $out/objects/: the release's $count objects, $count of them new ($bytes bytes)"
  echo "   to $url/objects/ (the objects of earlier releases stay there)"
  for mirror in "$@"; do
    echo "   and to $mirror/objects/"
  done
  echo "3. $out/release-5.manifest"
  echo "   to $url/release-5.manifest"
  for mirror in "$@"; do
    echo "   and to $mirror/release-5.manifest"
  done
}
# ZIP: a line for each entry, in the archive's order: its name, its kind and how its name is
# encoded.
zip_entries() {
  python3 -c '
import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    kind = "folder" if entry.is_dir() else "deflated" if entry.compress_type == zipfile.ZIP_DEFLATED else "other"
    print(entry.filename, kind, "utf-8" if entry.flag_bits & 0x800 else "ascii")' "$1"
}
# ZIP NAME: the bytes of the entry NAME.
unzip_entry() {
  python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' "$1" "$2"
}
# DIR: the manifest of the release folder DIR, made here on its own: the first line, then
# "<size> <sha256> <path>" for every file, paths with backslashes, sorted by their UTF-8 bytes.
manifest_of() {
  echo "updater.exe release manifest, format 1"
  (cd "$1" && find . -type f -printf '%P\n' | while IFS= read -r name; do
    printf '%s %s %s\n' "$(stat -c %s -- "$name")" "$(sha256sum -- "$name" | cut -c1-64)" \
      "${name//\//\\}"
  done | LC_ALL=C sort -k3)
}
# FROM VER LENGTH SHA256: the delta statement of these values in $work/delta-statement, and the
# release statement of VER, LENGTH and SHA256 in $work/release-statement.
write_statements() {
  printf 'updater.exe signed delta, format 1\nfrom=%s\nver=%s\nlength=%s\nsha256=%s\n' \
    "$1" "$2" "$3" "$4" >"$work/delta-statement"
  printf 'updater.exe signed release, format 1\nver=%s\nlength=%s\nsha256=%s\n' \
    "$2" "$3" "$4" >"$work/release-statement"
}
# NAME KEY SIGNATURE_HEX FROM VER LENGTH SHA256: the signature is KEY's over the delta statement
# of these values, and passes for no release statement of the same VER, LENGTH and SHA256.
expect_delta_signature() {
  write_statements "$4" "$5" "$6" "$7"
  openssl_verifies "$2" "$3" "$work/delta-statement" ||
    fail "$1: openssl does not verify the signature over the delta statement"
  ! openssl_verifies "$2" "$3" "$work/release-statement" ||
    fail "$1: the signature verifies over the release statement"
}

# --- sign-package.sh: keys -------------------------------------------------------------------
key=$work/release.pem
cd "$work"
run bash "$sign" --new-key release.pem
cd "$OLDPWD"
expect_eq "--new-key: exit status" "$status" 0
expect_eq "--new-key: file mode" "$(stat -c %a "$key")" 600
openssl ec -in "$key" -noout -text 2>/dev/null | grep -q 'ASN1 OID: prime256v1' || fail "--new-key: no P-256 key"
# It says where the key went (the whole path, also when given a relative one) and ends with the
# line for client.ini, the one --public prints.
[[ $(head -n 1 <<<"$out") == "new key: $(cd "$work" && pwd -P)/release.pem "* ]] ||
  fail "--new-key: does not say where the key went: $out"
expect_eq "--new-key: the last line" "$(tail -n 1 <<<"$out")" "pubkey=$(openssl_point "$key")"
expect_eq "--new-key: standard error" "$err" ""
cp "$key" "$work/release.pem.before"
expect_refused "--new-key over an existing key" bash "$sign" --new-key "$key"
cmp -s "$key" "$work/release.pem.before" || fail "--new-key changed an existing key"
echo "not a key" >"$work/notes.txt"
expect_refused "--new-key over another file" bash "$sign" --new-key "$work/notes.txt"
expect_eq "--new-key over another file: content" "$(cat "$work/notes.txt")" "not a key"

run bash "$sign" --public "$key"
expect_eq "--public: exit status" "$status" 0
expect_eq "--public: the line" "$out" "pubkey=$(openssl_point "$key")"
[[ $out =~ ^pubkey=[0-9a-f]{128}$ ]] || fail "--public: not 128 lowercase digits: $out"
pubkey_line=$out

openssl ecparam -name secp384r1 -genkey -noout -out "$work/p384.pem" 2>/dev/null
expect_refused "--public of a P-384 key" bash "$sign" --public "$work/p384.pem"
expect_refused "--public of no key" bash "$sign" --public "$work/missing.pem"
expect_refused "no arguments" bash "$sign"
expect_refused "an unknown option" bash "$sign" --sign "$key"

# --- sign-package.sh: the server.ini lines ---------------------------------------------------
package=$work/release-7.zip
head -c 100000 /dev/urandom >"$package"
run bash "$sign" "$key" "$package" 7
expect_eq "signing: exit status" "$status" 0
expect_eq "signing: the line names" "$(sed 's/=.*//' <<<"$out" | tr '\n' ' ')" "ver length sha256 signature sig "
expect_eq "signing: ver" "$(value_of ver "$out")" 7
expect_eq "signing: length" "$(value_of length "$out")" 100000
expect_eq "signing: sha256" "$(value_of sha256 "$out")" "$(sha256sum "$package" | cut -c1-64)"
[[ $(value_of signature "$out") =~ ^[0-9a-f]{128}$ ]] || fail "signing: signature is not 128 digits"
[[ $(value_of sig "$out") =~ ^[0-9a-f]{128}$ ]] || fail "signing: sig is not 128 digits"
printf 'updater.exe signed release, format 1\nver=7\nlength=100000\nsha256=%s\n' \
  "$(sha256sum "$package" | cut -c1-64)" >"$work/statement"
openssl_verifies "$key" "$(value_of signature "$out")" "$work/statement" ||
  fail "signing: openssl does not verify signature= over the statement"
openssl_verifies "$key" "$(value_of sig "$out")" "$package" ||
  fail "signing: openssl does not verify sig= over the package"
! openssl_verifies "$key" "$(value_of sig "$out")" "$work/statement" ||
  fail "signing: sig= verifies as a statement signature"

for version in -2147483648 2147483647 0; do
  run bash "$sign" "$key" "$package" "$version"
  expect_eq "signing version $version" "$status:$(value_of ver "$out")" "0:$version"
done
run bash "$sign" "$key" "$package" -0
expect_eq "signing version -0" "$status:$(value_of ver "$out")" "0:0"

for version in "" "-" "+1" "01" "-01" "00" " 1" "1 " $'1\n' "1.0" "0x1" "1e3" "2147483648" \
  "-2147483649" "4294967303" "99999999999" $'\xd9\xa1'; do
  expect_refused "signing version [$version]" bash "$sign" "$key" "$package" "$version"
done
: >"$work/empty.zip"
expect_refused "signing an empty package" bash "$sign" "$key" "$work/empty.zip" 7
expect_refused "signing a missing package" bash "$sign" "$key" "$work/missing.zip" 7
expect_refused "signing with a P-384 key" bash "$sign" "$work/p384.pem" "$package" 7
expect_refused "signing without VERSION" bash "$sign" "$key" "$package"

# --- sign-package.sh: the delta lines --------------------------------------------------------
run bash "$sign" "$key" "$package" 7
release_signature=$(value_of signature "$out")
run bash "$sign" --delta "$key" "$package" 6 7
expect_eq "delta signing: exit status" "$status" 0
expect_eq "delta signing: the line names" "$(sed 's/=.*//' <<<"$out" | tr '\n' ' ')" "from ver length sha256 signature "
package_sha256=$(sha256sum "$package" | cut -c1-64)
expect_eq "delta signing: the values" \
  "$(for name in from ver length sha256; do value_of "$name" "$out"; done | tr '\n' ' ')" \
  "6 7 100000 $package_sha256 "
[[ $(value_of signature "$out") =~ ^[0-9a-f]{128}$ ]] || fail "delta signing: signature is not 128 digits"
expect_delta_signature "delta signing" "$key" "$(value_of signature "$out")" 6 7 100000 "$package_sha256"
# The release statement's signature of the same package and version is no delta's either.
write_statements 6 7 100000 "$package_sha256"
openssl_verifies "$key" "$release_signature" "$work/release-statement" ||
  fail "delta signing: the release signature does not verify over its own statement"
! openssl_verifies "$key" "$release_signature" "$work/delta-statement" ||
  fail "delta signing: the release signature verifies over the delta statement"

for versions in "-2147483648 2147483647 -2147483648 2147483647" "-0 1 0 1" "-1 -0 -1 0" "0 7 0 7"; do
  read -r from version canonical_from canonical_version <<<"$versions"
  run bash "$sign" --delta "$key" "$package" "$from" "$version"
  expect_eq "delta signing from $from to $version" "$status:$(value_of from "$out"):$(value_of ver "$out")" \
    "0:$canonical_from:$canonical_version"
done
for version in "" "-" "+1" "01" "-01" " 1" $'1\n' "1.0" "0x1" "2147483648" "-2147483649" $'\xd9\xa1'; do
  expect_refused "delta signing from [$version]" bash "$sign" --delta "$key" "$package" "$version" 7
  expect_refused "delta signing to [$version]" bash "$sign" --delta "$key" "$package" -5 "$version"
done
for versions in "7 7" "8 7" "0 -0" "2147483647 -2147483648"; do
  read -r from version <<<"$versions"
  expect_refused "delta signing from $from to $version" bash "$sign" --delta "$key" "$package" "$from" "$version"
done
expect_refused "delta signing an empty delta" bash "$sign" --delta "$key" "$work/empty.zip" 6 7
expect_refused "delta signing a missing delta" bash "$sign" --delta "$key" "$work/missing.zip" 6 7
expect_refused "delta signing with a P-384 key" bash "$sign" --delta "$work/p384.pem" "$package" 6 7
expect_refused "delta signing with a missing key" bash "$sign" --delta "$work/missing.pem" "$package" 6 7
expect_refused "delta signing without VERSION" bash "$sign" --delta "$key" "$package" 6
expect_refused "delta signing with one argument more" bash "$sign" --delta "$key" "$package" 6 7 8

# A manifest's statement: its own first line, the release's version, the manifest's length and
# digest; its signature passes for no release statement of the same values.
run bash "$sign" --manifest "$key" "$package" 7
expect_eq "manifest signing: exit status" "$status" 0
expect_eq "manifest signing: the line names" "$(sed 's/=.*//' <<<"$out" | tr '\n' ' ')" "ver length sha256 signature "
expect_eq "manifest signing: the values" \
  "$(for name in ver length sha256; do value_of "$name" "$out"; done | tr '\n' ' ')" "7 100000 $package_sha256 "
printf 'updater.exe signed manifest, format 1\nver=7\nlength=100000\nsha256=%s\n' "$package_sha256" \
  >"$work/manifest-statement"
openssl_verifies "$key" "$(value_of signature "$out")" "$work/manifest-statement" ||
  fail "manifest signing: openssl does not verify the signature over the manifest statement"
write_statements 6 7 100000 "$package_sha256"
! openssl_verifies "$key" "$(value_of signature "$out")" "$work/release-statement" ||
  fail "manifest signing: the signature verifies over the release statement"
expect_refused "manifest signing an empty manifest" bash "$sign" --manifest "$key" "$work/empty.zip" 7
expect_refused "manifest signing with a P-384 key" bash "$sign" --manifest "$work/p384.pem" "$package" 7
expect_refused "manifest signing without VERSION" bash "$sign" --manifest "$key" "$package"
expect_refused "manifest signing version 07" bash "$sign" --manifest "$key" "$package" 07

# --- publish.sh ------------------------------------------------------------------------------
release=$work/release
mkdir -p "$release/levels" "$release/saves" "$release/App 日本"
printf 'Tallowmere 5\r\n' >"$release/Tallowmere.exe"
printf 'release 5\r\n' >"$release/readme.txt"
printf 'caves\r\n' >"$release/levels/caves.map"
printf 'kept below the top\r\n' >"$release/levels/server.ini"
printf 'unicode\r\n' >"$release/App 日本/名前.txt"
printf '[air]\r\nurl=https://updates.example.com/tallowmere/server.ini\r\n[upgrade]\r\nver=5\r\n' \
  >"$release/client.ini"
# An [air] whose address every updater takes, for the client.ini files written below.
air='[air]\r\nurl=https://updates.example.com/tallowmere/server.ini\r\n'

out_dir=$work/out
run bash "$publish" "$release" 5 https://cdn.example.com/tallowmere/ "$out_dir"
expect_eq "publish: exit status" "$status" 0
expect_eq "publish: what to upload where" "$out" "release 5, unsigned, ready to upload:
1. $out_dir/release-5.zip
   to https://cdn.example.com/tallowmere/release-5.zip
$(files_items "$out_dir" https://cdn.example.com/tallowmere)
4. then $out_dir/server.ini
   to https://updates.example.com/tallowmere/server.ini"
expect_eq "publish: server.ini" "$(od -An -c "$out_dir/server.ini" | tr -s ' \n' ' ')" \
  "$(printf '[upgrade]\r\nver=5\r\nurl=https://cdn.example.com/tallowmere/release-5.zip\r\n[files]\r\nver=5\r\nurl=https://cdn.example.com/tallowmere/release-5.manifest\r\n' |
    od -An -c | tr -s ' \n' ' ')"
# The release's files: its manifest as the package holds it, and each file once under its
# digest, a one-file archive that the real 7za.exe unpacks to the file's bytes; a second run of
# the same release writes no object again.
expect_eq "publish: the release's manifest" "$(cat "$out_dir/release-5.manifest")" "$(manifest_of "$release")"
expect_eq "publish: the objects" "$(ls "$out_dir/objects" | tr '\n' ' ')" \
  "$(cd "$release" && find . -type f -exec sha256sum {} + | cut -c1-64 | LC_ALL=C sort -u | sed 's/$/.zip/' | tr '\n' ' ')"
for object in "$out_dir"/objects/*.zip; do
  digest=$(basename "$object" .zip)
  expect_eq "publish: the entry of object ${digest:0:12}" "$(zip_entries "$object" | cut -d' ' -f1)" "$digest"
done
run_windows "$tools/7za.exe" x -o"$(windows_path "$work/objects-unpacked")" -y "$(windows_path "$out_dir/objects")\\*.zip"
expect_eq "7za.exe, the objects: exit status" "$status" 0
for object in "$work"/objects-unpacked/*; do
  expect_eq "7za.exe, the object $(basename "$object" | cut -c1-12): its bytes' digest" \
    "$(sha256sum "$object" | cut -c1-64)" "$(basename "$object")"
done
stamp=$(stat -c %Y "$out_dir/objects/$(ls "$out_dir/objects" | head -n 1)")
touch -d @$((stamp - 100)) "$out_dir"/objects/*.zip
run bash "$publish" "$release" 5 https://cdn.example.com/tallowmere/ "$out_dir"
expect_eq "publish again: no object written" "$(grep 'objects/: ' <<<"$out" | sed 's/.*objects, //')" \
  "0 of them new (0 bytes)"
expect_eq "publish again: the objects left as they were" \
  "$(find "$out_dir/objects" -name '*.zip' -newermt @$((stamp - 50)) | wc -l)" 0
expect_eq "publish: zip entries" "$(zip_entries "$out_dir/release-5.zip")" \
  "Tallowmere.exe deflated ascii
client.ini deflated ascii
readme.txt deflated ascii
App 日本/ folder utf-8
App 日本/名前.txt deflated utf-8
levels/ folder ascii
levels/caves.map deflated ascii
levels/server.ini deflated ascii
saves/ folder ascii
updater.manifest deflated ascii"
expect_eq "publish: the package's manifest" "$(unzip_entry "$out_dir/release-5.zip" updater.manifest)" \
  "$(manifest_of "$release")"

# The real 7za.exe unpacks the package into the release folder as it was, and its manifest.
run_windows "$tools/7za.exe" x -o"$(windows_path "$work/unpacked")" -y "$(windows_path "$out_dir/release-5.zip")"
expect_eq "7za.exe: exit status" "$status" 0
diff -r -x updater.manifest "$release" "$work/unpacked" >/dev/null ||
  fail "7za.exe: the unpacked package differs from the release folder"

# Signed: the key matches client.ini's pubkey, in either form it is given.
signed_dir=$work/signed
upper_pubkey=${pubkey_line#pubkey=}
upper_pubkey=${upper_pubkey^^}
for given in "$pubkey_line" "$upper_pubkey"; do
  run bash "$publish" "$release" 5 https://cdn.example.com/tallowmere "$signed_dir" --key "$key" --pubkey "$given"
  expect_eq "publish --key --pubkey ${given:0:10}...: exit status" "$status" 0
done
expect_eq "publish signed: first line" "$(head -n 1 <<<"$out")" "release 5, signed, ready to upload:"
server_ini=$(tr -d '\r' <"$signed_dir/server.ini")
expect_eq "publish signed: server.ini line names" "$(sed 's/=.*//' <<<"$server_ini" | tr '\n' ' ')" \
  "[upgrade] ver url length sha256 signature sig [files] ver url length sha256 signature "
expect_eq "publish signed: CR LF line ends" "$(grep -c $'\r$' "$signed_dir/server.ini")" 13
# [files]: the manifest's statement, signed by the key under its own first line, and no release
# statement.
files_section=$(sed -n '/^\[files\]$/,$p' <<<"$server_ini")
expect_eq "publish signed: [files] url" "$(value_of url "$files_section")" "https://cdn.example.com/tallowmere/release-5.manifest"
expect_eq "publish signed: [files] length and sha256" \
  "$(value_of length "$files_section") $(value_of sha256 "$files_section")" \
  "$(stat -c %s "$signed_dir/release-5.manifest") $(sha256sum "$signed_dir/release-5.manifest" | cut -c1-64)"
printf 'updater.exe signed manifest, format 1\nver=5\nlength=%s\nsha256=%s\n' \
  "$(value_of length "$files_section")" "$(value_of sha256 "$files_section")" >"$work/manifest-statement"
openssl_verifies "$key" "$(value_of signature "$files_section")" "$work/manifest-statement" ||
  fail "publish signed: openssl does not verify [files]'s signature over the manifest statement"
sed 's/manifest, format 1/release, format 1/' "$work/manifest-statement" >"$work/manifest-as-release"
! openssl_verifies "$key" "$(value_of signature "$files_section")" "$work/manifest-as-release" ||
  fail "publish signed: [files]'s signature verifies over a release statement"
expect_eq "publish signed: url" "$(value_of url "$server_ini")" "https://cdn.example.com/tallowmere/release-5.zip"
expect_eq "publish signed: length" "$(value_of length "$server_ini")" "$(stat -c %s "$signed_dir/release-5.zip")"
expect_eq "publish signed: sha256" "$(value_of sha256 "$server_ini")" "$(sha256sum "$signed_dir/release-5.zip" | cut -c1-64)"

# What an updater holding the key makes of it, in Windows' own cryptography.
printf '[air]\r\nurl=http://127.0.0.1/server.ini\r\n[upgrade]\r\nver=4\r\n%s\r\n' "$pubkey_line" >"$work/client.ini"
check_release() {  # NAME CLIENT_INI SERVER_INI PACKAGE EXPECTED_STATUS EXPECTED_LINES
  run_windows "$verify_exe" "$(windows_path "$2")" "$(windows_path "$3")" "$(windows_path "$4")"
  expect_eq "$1: exit status" "$status" "$5"
  expect_eq "$1: checks" "$(tr '\n' ' ' <<<"$out")" "$6"
}
check_release "openssl's release in CNG" "$work/client.ini" "$signed_dir/server.ini" \
  "$signed_dir/release-5.zip" 0 "key: usable statement: read signature: good package: matches sig: good "

cp "$signed_dir/release-5.zip" "$work/changed.zip"
printf 'X' | dd of="$work/changed.zip" bs=1 seek=100 conv=notrunc status=none
check_release "a changed package" "$work/client.ini" "$signed_dir/server.ini" \
  "$work/changed.zip" 1 "key: usable statement: read signature: good package: differs sig: bad "
for version in 6 4 2147483647; do
  sed "s/^ver=5\r\$/ver=$version\r/" "$signed_dir/server.ini" >"$work/server-$version.ini"
  check_release "the release announced as $version" "$work/client.ini" "$work/server-$version.ini" \
    "$signed_dir/release-5.zip" 1 "key: usable statement: read signature: bad package: matches sig: good "
done
printf '[upgrade]\r\nver=4\r\npubkey=\r\n' >"$work/client-empty-key.ini"
check_release "an empty pubkey" "$work/client-empty-key.ini" "$signed_dir/server.ini" \
  "$signed_dir/release-5.zip" 1 "key: unusable statement: read signature: bad package: matches sig: bad "
printf '[upgrade]\r\nver=4\r\n' >"$work/client-no-key.ini"
check_release "no pubkey" "$work/client-no-key.ini" "$signed_dir/server.ini" \
  "$signed_dir/release-5.zip" 1 "key: absent statement: read signature: bad package: matches sig: bad "

# Refusals: nothing is written.
other_key=$work/other.pem
bash "$sign" --new-key "$other_key" >/dev/null
other_pubkey=$(bash "$sign" --public "$other_key")
refuse_publish() {  # NAME RELEASE VERSION BASE_URL [OPTIONS...]
  local name=$1 dir=$2 version=$3 url=$4 target=$work/refused
  shift 4
  rm -rf "$target"
  expect_refused "publish, $name" bash "$publish" "$dir" "$version" "$url" "$target" "$@"
  [ -z "$(ls -A "$target" 2>/dev/null)" ] || fail "publish, $name: wrote $(ls "$target")"
}
bare=$work/bare
mkdir -p "$bare/levels"
cp "$release/readme.txt" "$bare/"
cp "$release/Tallowmere.exe" "$bare/levels/"
refuse_publish "no Tallowmere.exe at the top" "$bare" 5 https://h.example
mkdir -p "$bare/Tallowmere.exe"
refuse_publish "a folder Tallowmere.exe" "$bare" 5 https://h.example
# A release whose client.ini names its own application in [run] ships without Tallowmere.exe;
# a [run] value that the updaters would not use is refused, as is a named application that the
# release lacks.
game=$work/game
mkdir -p "$game"
printf 'MyGame 5\r\n' >"$game/MyGame.exe"
printf '[air]\r\nurl=https://h.example/server.ini\r\n[upgrade]\r\nver=1\r\n[run]\r\napp=MyGame.exe\r\nwait=MyLauncher.exe\r\nmutex=MyGame updater\r\nargs=pass\r\nfolder=program\r\nshow=normal\r\n' \
  >"$game/client.ini"
run bash "$publish" "$game" 5 https://h.example "$work/game-out"
expect_eq "publish, [run] app=MyGame.exe: exit status" "$status" 0
expect_eq "publish, [run] app=MyGame.exe: packaged" \
  "$(zip_entries "$work/game-out/release-5.zip" | cut -d' ' -f1 | tr '\n' ' ')" "MyGame.exe client.ini updater.manifest "
for line in 'app=..\MyGame.exe' 'app=MyGame.exe.' 'app=CON' 'app=bin/MyGame.exe' 'app=' \
  'wait=C:\MyLauncher.exe' 'wait=NUL.exe' 'mutex=Global\MyGame' 'mutex=' 'args=Pass' 'folder=C:\' \
  'show=1' 'app=Other.exe'; do
  cp -r "$game" "$work/game-refused"
  printf '%b[run]\r\n%s\r\n' "$air" "$line" >"$work/game-refused/client.ini"
  refuse_publish "[run] $line" "$work/game-refused" 5 https://h.example
  rm -rf "$work/game-refused"
  # Each for its own value.
  if [ "$line" = app=Other.exe ]; then
    [[ $err == *"holds no Other.exe"* ]] || fail "publish, [run] $line: refused for another reason: $err"
  else
    [[ $err == *"[run] ${line%%=*}="* ]] || fail "publish, [run] $line: refused for another reason: $err"
  fi
done

# --- publish.sh: the release's client.ini, read as the updaters read it -------------------------
# Each file of the table below goes to publish.sh and to what the updater makes of it through its
# own reads and rules (client_ini_reads.exe under Wine): publish.sh takes a release exactly when
# the updater uses every value of its client.ini, but where a row says why publish.sh is stricter
# (a player's machine may read the value otherwise than this one). Each release folder holds the
# application under the name the updater starts, and only that: publish.sh, which looks for its
# own reading of app=, takes it only when the two readings agree. What publish.sh names as the
# addresses of server.ini is what the updater tries, in its order. A row's last field names the
# channels it names: the updater's verdict is also that of a machine on each of them (whose
# own channel= an update writes into the release's client.ini), and publish.sh --channel names
# the addresses such a machine tries.
# TEXT: the bytes of a UTF-16 LE file with its byte order mark, as printf %b escapes.
utf16() {
  python3 -c 'import sys; print("".join("\\x%02x" % b for b in b"\xff\xfe" + sys.argv[1].encode("utf-16-le")))' "$1"
}
# FILE: what the updater makes of the client.ini FILE, its lines in $reads.
updater_reads() {
  run_windows "$reads_exe" "$(windows_path "$1")" "${@:2}"
  reads=$out
  [ "$status" = 0 ] || fail "client_ini_reads.exe $1: exit status $status"
}
# The addresses publish.sh names for server.ini (or a channel's server.NAME.ini) in its output
# $1, a line each.
server_ini_addresses() {
  sed -n '/^[0-9]*\. then .*server\(\.[A-Za-z0-9-]*\)\{0,1\}\.ini$/,$p' <<<"$1" |
    sed -n 's/^   \(and \)\{0,1\}to //p'
}
long_path=$(printf 'a%.0s' {1..236})
# A point of the P-256 curve (y = 1; see "the key in the release's client.ini" below).
table_key=09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c0000000000000000000000000000000000000000000000000000000000000001
table=(
  "take||a plain client.ini|[air]\r\nurl=https://h.example/server.ini\r\n[run]\r\napp=MyGame.exe\r\nwait=MyLauncher.exe\r\nmutex=MyGame updater\r\nargs=pass\r\nfolder=program\r\nshow=normal\r\nprobation=10\r\n"
  "take||app= in double quotes|$air[run]\r\napp=\"MyGame.exe\"\r\n"
  "take||app= with a blank|$air[run]\r\napp=My Game.exe\r\n"
  "take||app= with blanks and brackets|$air[run]\r\napp=My Game [2].exe\r\n"
  "take||app= in single quotes, blanks around|$air[run]\r\n app = 'My Game.exe' \t\r\n"
  "refuse||app= with blanks inside its quotes|$air[run]\r\napp=\" My Game.exe \"\r\n"
  "refuse||probation=10s|$air[run]\r\nprobation=10s\r\n"
  "refuse||probation=0|$air[run]\r\nprobation=0\r\n"
  "refuse||probation=300|$air[run]\r\nprobation=300\r\n"
  "take||probation=120|$air[run]\r\nprobation=120\r\n"
  "refuse||url=htps://|[air]\r\nurl=htps://h.example/server.ini\r\n"
  "refuse||a comment after the URL|[air]\r\nurl=https://h.example/server.ini ; the main one\r\n"
  "refuse||no [air]|[upgrade]\r\nver=1\r\n"
  "refuse||[air] without url=|[air]\r\nurl2=https://h.example/server.ini\r\n"
  "refuse||an empty url=|[air]\r\nurl=\r\n"
  "refuse||url2=ftp://|$air""url2=ftp://h.example/server.ini\r\n"
  "take||url2= to url9=|[air]\r\nurl=https://a.example/s.ini\r\nurl4=https://d.example/s.ini\r\nurl2=http://b.example/s.ini\r\nurl3=\r\nURL9 = https://i.example/s.ini\r\n"
  "refuse||timeout=3s|$air""timeout=3s\r\n"
  "take||timeout=60|$air""timeout=60\r\n"
  "refuse||app=updater.exe|$air[run]\r\napp=updater.exe\r\n"
  "refuse||wait=UPDATER.EXE|$air[run]\r\nwait=UPDATER.EXE\r\n"
  "refuse||app= the updater between quotes|$air[run]\r\napp=\"Updater.Exe\"\r\n"
  "take||the first [air] and its first url= count|[air]\r\nurl=https://a.example/s.ini\r\nurl=htps://b\r\n[AIR]\r\nurl=ftp://c\r\ntimeout=x\r\n"
  "refuse||a line url without '=' before url=|[air]\r\nurl\r\nurl=https://a.example/s.ini\r\n"
  "take||an empty first [run] hides the second|[run]\r\n$air[run]\r\napp=Other.exe\r\n"
  "take||a comment line for app=|$air[run]\r\n;app=Other.exe\r\n"
  "take||blanks around names and values|  [ air ] \r\n url = https://h.example/s.ini \r\n[\trun\t] x\r\napp\t=\tMyGame.exe\r\n"
  "refuse||keys before any section|url=https://h.example/s.ini\r\n[run]\r\napp=MyGame.exe\r\n"
  "take||CR-only line ends|[air]\rurl=https://h.example/s.ini\r[run]\rapp=MyGame.exe\r"
  "take||LF-only line ends|[air]\nurl=https://h.example/s.ini\n[run]\napp=MyGame.exe\nprobation=5\n"
  "take||UTF-16 LE with its mark|$(utf16 $'[air]\r\nurl=https://h.example/s.ini\r\n[run]\r\napp=Spiel \u00c4 \u65e5.exe\r\n')"
  "refuse||UTF-16 LE, probation=10s|$(utf16 $'[air]\r\nurl=https://h.example/s.ini\r\n[run]\r\nprobation=10s\r\n')"
  "refuse|Windows reads a UTF-8 mark as text|UTF-8 with its mark|\xef\xbb\xbf$air[run]\r\napp=MyGame.exe\r\n"
  "refuse|each code page spells it its own way|a Windows-1252 app=|$air[run]\r\napp=Spiel\xe4.exe\r\n"
  "refuse|not every code page spells it|a Windows-1252 wait=|$air[run]\r\nwait=L\xe4uncher.exe\r\n"
  "refuse|the updater would cut it to another address|url= of 255 characters|[air]\r\nurl=https://h.example/${long_path}a\r\n"
  "take||url= of 254 characters|[air]\r\nurl=https://h.example/$long_path\r\n"
  "refuse||a pubkey with a comment|$air[upgrade]\r\npubkey=$table_key ; the key\r\n"
  "take||a pubkey between quotes|$air[upgrade]\r\npubkey=\"$table_key\"\r\n"
  "take||a channel|$air""url.beta=https://b.example/beta.ini\r\nurl2.beta=http://c.example/beta.ini\r\n|beta"
  "take||two channels, one in capitals|$air""URL.Beta=https://b.example/b.ini\r\nurl3.gamma=https://g.example/g.ini\r\n|beta gamma"
  "take||channel= and its channel|$air""channel=beta\r\nurl.beta=https://b.example/b.ini\r\n|beta"
  "refuse||channel= of a channel the file does not name|$air""channel=beta\r\n|"
  "refuse||channel=beta_1|$air""channel=beta_1\r\n|"
  "refuse||a refused url2.beta=|$air""url.beta=https://b.example/b.ini\r\nurl2.beta=ftp://b.example/\r\n|beta"
  "refuse||an empty url.beta= alone|$air""url.beta=\r\n|beta"
  "refuse|no updater reads it|the key of a channel that is no name|$air""url.beta_1=https://b.example/b.ini\r\n|"
  "refuse|the updater would cut it to another address|a channel's url= of 255 characters|$air""url.beta=https://h.example/${long_path}a\r\n|beta"
)
for row in "${table[@]}"; do
  IFS='|' read -r expected stricter name text channels <<<"$row"
  dir=$work/table/${name//[^A-Za-z0-9]/-}
  mkdir -p "$dir"
  printf '%b' "$text" >"$dir/client.ini"
  updater_reads "$dir/client.ini"
  application=$(sed -n 's/^app: //p' <<<"$reads")
  all_reads=$reads
  for channel in $channels; do
    updater_reads "$dir/client.ini" --channel "$channel"
    all_reads+=$'\n'$reads
  done
  # The addresses of a machine on the default channel, whatever the file's channel= says.
  updater_reads "$dir/client.ini" --channel ""
  rm -rf "$dir/release"
  mkdir -p "$dir/release"
  cp "$dir/client.ini" "$dir/release/"
  printf 'the application\r\n' >"$dir/release/$application"
  run bash "$publish" "$dir/release" 5 https://h.example "$dir/out"
  if [[ $all_reads == *"refused: "* ]]; then updater=refuse; else updater=take; fi
  published=$([ "$status" = 0 ] && echo take || echo refuse)
  expect_eq "client.ini $name: publish.sh" "$published" "$expected"
  if [ -n "$stricter" ]; then
    expect_eq "client.ini $name ($stricter): the updater" "$updater" take
  else
    expect_eq "client.ini $name: the updater" "$updater" "$expected"
  fi
  if [ "$published" = take ]; then
    expect_eq "client.ini $name: the addresses of server.ini" "$(server_ini_addresses "$out")" \
      "$(sed -n 's/^url: //p' <<<"$reads")"
    for channel in $channels; do
      run bash "$publish" "$dir/release" 5 https://h.example "$dir/out-$channel" --channel "$channel"
      expect_eq "client.ini $name, --channel $channel: exit status" "$status" 0
      addresses=$(server_ini_addresses "$out")
      updater_reads "$dir/client.ini" --channel "$channel"
      expect_eq "client.ini $name, --channel $channel: the addresses of server.$channel.ini" \
        "$addresses" "$(sed -n 's/^url: //p' <<<"$reads")"
    done
  else
    expect_eq "client.ini $name: exit status" "$status" 2
    expect_eq "client.ini $name: lines on standard error" "$(wc -l <"$work/.stderr")" 1
    [[ $err == *"client.ini"* ]] || fail "client.ini $name: refused for another reason: $err"
  fi
done
# The application is looked for under the name the updater starts, and under no other.
ini_release() {  # DIR TEXT NAME...: a release folder of client.ini TEXT and a file for each NAME
  rm -rf "$1"
  mkdir -p "$1"
  printf '%b' "$2" >"$1/client.ini"
  local name
  for name in "${@:3}"; do printf 'program\r\n' >"$1/$name"; done
}
ini_release "$work/quoted" "$air[run]\r\napp=\"MyGame.exe\"\r\n" '"MyGame.exe"' Tallowmere.exe
refuse_publish "app=\"MyGame.exe\" beside a file named with its quotes" "$work/quoted" 5 https://h.example
[[ $err == *"holds no MyGame.exe:"* ]] || fail "app=\"MyGame.exe\": refused for another reason: $err"
ini_release "$work/blank" "$air[run]\r\napp=My Game.exe\r\n" MyGame.exe
refuse_publish "app=My Game.exe beside MyGame.exe" "$work/blank" 5 https://h.example
[[ $err == *"holds no My Game.exe:"* ]] || fail "app=My Game.exe: refused for another reason: $err"

# Every address of server.ini in the upload order, in the order the updaters try them.
ini_release "$work/addresses" "[air]\r\nurl=https://a.example/t/server.ini\r\nurl3=http://c.example/s.ini\r\nurl2=https://b.example/server.ini\r\n" Tallowmere.exe
run bash "$publish" "$work/addresses" 5 https://h.example "$work/addresses-out"
expect_eq "every address of server.ini: exit status" "$status" 0
expect_eq "every address of server.ini: what to upload where" "$out" "release 5, unsigned, ready to upload:
1. $work/addresses-out/release-5.zip
   to https://h.example/release-5.zip
$(files_items "$work/addresses-out" https://h.example)
4. then $work/addresses-out/server.ini
   to https://a.example/t/server.ini
   and to https://b.example/server.ini
   and to http://c.example/s.ini"

# An updater under another name in the release folder (found by what it holds) is one of the
# updater's names: app= and wait= never name it, in any case, nor does the default application.
# Another Windows program under that name is no updater.
ini_release "$work/renamed" "$air[run]\r\napp=Launcher.exe\r\n" Tallowmere.exe
cp "$updater_exe" "$work/renamed/Launcher.exe"
refuse_publish "app=Launcher.exe, a renamed updater" "$work/renamed" 5 https://h.example
[[ $err == *"[run] app= names the updater itself"* ]] || fail "app=Launcher.exe, a renamed updater: $err"
ini_release "$work/renamed" "$air[run]\r\napp=MyGame.exe\r\nwait=launcher.EXE\r\n" MyGame.exe
cp "$updater_exe" "$work/renamed/Launcher.exe"
refuse_publish "wait=launcher.EXE, a renamed updater" "$work/renamed" 5 https://h.example
[[ $err == *"[run] wait= names the updater itself"* ]] || fail "wait=launcher.EXE, a renamed updater: $err"
ini_release "$work/renamed" "$air" 
cp "$updater_exe" "$work/renamed/Tallowmere.exe"
refuse_publish "the default application, a renamed updater" "$work/renamed" 5 https://h.example
[[ $err == *"is the updater itself"* ]] || fail "the default application, a renamed updater: $err"
ini_release "$work/renamed" "$air[run]\r\napp=Launcher.exe\r\nwait=Launcher.exe\r\n"
cp "$tools/7za.exe" "$work/renamed/Launcher.exe"
cp "$updater_exe" "$work/renamed/updater.exe"
run bash "$publish" "$work/renamed" 5 https://h.example "$work/renamed-out"
expect_eq "app=Launcher.exe, another program, beside a new updater.exe: exit status" "$status" 0

# The check on Windows is bin/client-ini-check.exe, built by CMake from the same sources: run
# here under Wine in its place, it makes publish.sh judge every file of the table alike, and one
# built from other sources is refused.
cat >"$work/wine-check" <<WRAPPER
#!/usr/bin/env bash
# client-ini-check.exe under Wine, as Git Bash starts it on Windows: paths in Windows' spelling.
arguments=()
for argument in "\$@"; do
  [[ \$argument == /* ]] && argument="Z:\${argument//\\//\\\\}"
  arguments+=("\$argument")
done
exec wine "$check_exe" "\${arguments[@]}" </dev/null 2>/dev/null
WRAPPER
chmod +x "$work/wine-check"
for row in "${table[@]}"; do
  IFS='|' read -r expected stricter name text channels <<<"$row"
  dir=$work/table/${name//[^A-Za-z0-9]/-}
  for channel in $channels; do
    run bash "$publish" "$dir/release" 5 https://h.example "$dir/out-native-$channel" --channel "$channel"
    native_status=$status native_out=${out//$dir\/out-native-$channel/OUT}
    CLIENT_INI_CHECK=$work/wine-check run bash "$publish" "$dir/release" 5 https://h.example \
      "$dir/out-windows-$channel" --channel "$channel"
    expect_eq "client.ini $name --channel $channel, checked by client-ini-check.exe: exit status" \
      "$status" "$native_status"
    expect_eq "client.ini $name --channel $channel, checked by client-ini-check.exe: standard output" \
      "${out//$dir\/out-windows-$channel/OUT}" "$native_out"
  done
  run bash "$publish" "$dir/release" 5 https://h.example "$dir/out-native"
  native_status=$status native_err=$err native_out=${out//$dir\/out-native/OUT}
  CLIENT_INI_CHECK=$work/wine-check run bash "$publish" "$dir/release" 5 https://h.example "$dir/out-windows"
  expect_eq "client.ini $name, checked by client-ini-check.exe: exit status" "$status" "$native_status"
  expect_eq "client.ini $name, checked by client-ini-check.exe: standard error" "$err" "$native_err"
  expect_eq "client.ini $name, checked by client-ini-check.exe: standard output" \
    "${out//$dir\/out-windows/OUT}" "$native_out"
done
cat >"$work/stale-check" <<'STALE'
#!/bin/sh
[ "$1" = --sources-digest ] && { echo 0000000000000000000000000000000000000000000000000000000000000000; exit 0; }
exit 0
STALE
chmod +x "$work/stale-check"
CLIENT_INI_CHECK=$work/stale-check refuse_publish "a check built from other sources" "$game" 5 https://h.example
[[ $err == *"other sources"* ]] || fail "a check built from other sources: $err"
CLIENT_INI_CHECK=$work/missing-check refuse_publish "no check at CLIENT_INI_CHECK" "$game" 5 https://h.example
# A check that ends with exit status 2 (a file it could not read) refuses a release that
# publishes otherwise, whatever lines it wrote before: here the real check's, and then 2.
cat >"$work/unreadable-check" <<UNREADABLE
#!/usr/bin/env bash
"$work/wine-check" "\$@"
[ "\$1" = --sources-digest ] || exit 2
UNREADABLE
chmod +x "$work/unreadable-check"
CLIENT_INI_CHECK=$work/unreadable-check refuse_publish "a check that cannot read client.ini" \
  "$work/renamed" 5 https://h.example
[[ $err == *"the check of client.ini failed"* ]] ||
  fail "a check that cannot read client.ini: $err"

# The native check: built once into the cache, by any number of publish.sh at once; a release
# without client.ini needs none; without a compiler, publish.sh says what it needs.
fresh_cache=$work/fresh-cache
for i in 1 2 3; do
  XDG_CACHE_HOME=$fresh_cache bash "$publish" "$game" 5 https://h.example "$work/at-once-$i" \
    >"$work/at-once-$i.out" 2>&1 </dev/null &
done
for i in 1 2 3; do
  wait -n || fail "publish.sh $i of three at once with an empty cache: $(cat "$work"/at-once-*.out)"
done
expect_eq "three at once: what the cache holds" \
  "$(cd "$fresh_cache" && find . -mindepth 1 | sed 's#^\./updater-publish/[0-9a-f]\{64\}#DIGEST#' | sort | tr '\n' ' ')" \
  "./updater-publish DIGEST DIGEST/client-ini-check "
built=$(stat -c %y "$fresh_cache"/updater-publish/*/client-ini-check)
XDG_CACHE_HOME=$fresh_cache run bash "$publish" "$game" 5 https://h.example "$work/again"
expect_eq "a later run: exit status" "$status" 0
expect_eq "a later run: the check built before" "$(stat -c %y "$fresh_cache"/updater-publish/*/client-ini-check)" "$built"
XDG_CACHE_HOME=$work/no-compiler CXX=$work/no-such-compiler refuse_publish "no C++ compiler" \
  "$game" 5 https://h.example
[[ $err == *"C++ compiler"* ]] || fail "no C++ compiler: $err"
mv "$game/client.ini" "$work/game-client.ini"
XDG_CACHE_HOME=$work/no-compiler CXX=$work/no-such-compiler run bash "$publish" "$game" 5 \
  https://h.example "$work/no-client-ini"
expect_eq "no client.ini, no compiler: exit status" "$status" 2
[[ $err == *"holds no Tallowmere.exe"* ]] || fail "no client.ini, no compiler: $err"
[ ! -e "$work/no-compiler" ] || fail "no client.ini: a check was built"
mv "$work/game-client.ini" "$game/client.ini"

# The list of the check's sources names every file of the project that they include.
mapfile -t listed < <(grep -v '^#' "$root/publish/client-ini-check.sources")
included=$(cd "$root" && for source in "${listed[@]}"; do
  [[ $source == *.cpp ]] && c++ -std=c++20 -MM -I. -DCLIENT_INI_CHECK_SOURCES='""' "$source"
done | tr ' \\' '\n\n' | grep -v ':$' | grep -v '^/' | grep . | sort -u)
expect_eq "the check's sources" "$included" "$(printf '%s\n' "${listed[@]}" | sort -u)"

for transient in server.INI tEMP UPDATER.LOG updater.exe.OLD Updater.Exe.New UPDATER.DOWNLOAD \
  updater.download.zip Updater.Download.7Z updater.download.list Updater.Backup \
  updater.backup.DONE updater.BACKUP.journal updater.backupX updater.downloads \
  Updater.Manifest; do
  cp -r "$release" "$work/with-transient"
  if [ "$transient" = tEMP ] || [ "$transient" = Updater.Backup ]; then mkdir "$work/with-transient/$transient"; else echo x >"$work/with-transient/$transient"; fi
  refuse_publish "the working file $transient" "$work/with-transient" 5 https://h.example
  rm -rf "$work/with-transient"
done
# README names every reserved name of the list that publish.sh and the updater read.
. "$root/scripts/release-lib.sh"
reserved_list=$(reserved_names)
for expected in Temp server.ini 'updater.backup*' updater.lock updater.manifest; do
  grep -qxF "$expected" <<<"$reserved_list" || fail "settings/own_names.h read without $expected"
done
while IFS= read -r reserved; do
  grep -qF "\`$reserved\`" "$root/README.md" || fail "README does not name the reserved $reserved"
done <<<"$reserved_list"
# --rollout writes the pace after [upgrade]'s signed lines; only a whole percent is taken.
run bash "$publish" "$release" 5 https://h.example "$work/rollout" --rollout 30
expect_eq "--rollout 30: exit status" "$status" 0
expect_eq "--rollout 30: [upgrade]" "$(tr -d '\r' <"$work/rollout/server.ini")" \
  "$(printf '[upgrade]\nver=5\nurl=https://h.example/release-5.zip\nrollout=30\n[files]\nver=5\nurl=https://h.example/release-5.manifest')"
for pace in 101 030 -1 30% "" x; do
  refuse_publish "--rollout [$pace]" "$release" 5 https://h.example --rollout "$pace"
done
# --report writes the report URL after the pace, and refuses one the updaters would not use.
run bash "$publish" "$release" 5 https://h.example "$work/report" --rollout 10 \
  --report "https://stats.example/r?key=k1"
expect_eq "--report: exit status" "$status" 0
expect_eq "--report: [upgrade]" "$(tr -d '\r' <"$work/report/server.ini")" \
  "$(printf '[upgrade]\nver=5\nurl=https://h.example/release-5.zip\nrollout=10\nreport=https://stats.example/r?key=k1\n[files]\nver=5\nurl=https://h.example/release-5.manifest')"
for url in ftp://stats.example/r "https://stats.example/r#x" 'https://stats.example/r\' \
  "https://stats.example/a b" "https://stats.example/é" "https://stats.example/$(printf 'a%.0s' {1..240})"; do
  refuse_publish "--report [$url]" "$release" 5 https://h.example --report "$url"
done

# --- publish.sh --channel and --promote ------------------------------------------------------
# A channel's release: the same package as the default channel's, and server.NAME.ini with the
# same lines for the addresses of the channel that the release's client.ini names, in their
# order; no server.ini. publish.sh notes the keys of the machine's own that the release sets.
channel_release=$work/channel-release
ini_release "$channel_release" "[air]\r\nurl=https://u.example/t/server.ini\r\nurl.beta=https://u.example/t/server.beta.ini\r\nurl2.BETA=https://m.example/t/server.beta.ini\r\n[upgrade]\r\nver=7\r\nlog=1\r\n" Tallowmere.exe
run bash "$publish" "$channel_release" 7 https://u.example/t "$work/default-out"
expect_eq "the default channel's release: exit status" "$status" 0
channel_out=$work/channel-out
run bash "$publish" "$channel_release" 7 https://u.example/t "$channel_out" --channel beta
expect_eq "--channel beta: exit status" "$status" 0
expect_eq "--channel beta: what to upload where" "$out" "release 7 for the channel beta, unsigned, ready to upload:
1. $channel_out/release-7.zip
   to https://u.example/t/release-7.zip
2. $channel_out/objects/: the release's 2 objects, 2 of them new ($(find "$channel_out/objects" -name '*.zip' -exec cat {} + | wc -c) bytes)
   to https://u.example/t/objects/ (the objects of earlier releases stay there)
3. $channel_out/release-7.manifest
   to https://u.example/t/release-7.manifest
4. then $channel_out/server.beta.ini
   to https://u.example/t/server.beta.ini
   and to https://m.example/t/server.beta.ini
note: the release's client.ini sets [upgrade] log, which updates leave as each machine has it (settings/player_keys.h)"
expect_eq "--channel beta: what it writes" "$(ls "$channel_out" | tr '\n' ' ')" "objects release-7.manifest release-7.zip server.beta.ini "
cmp -s "$channel_out/release-7.zip" "$work/default-out/release-7.zip" ||
  fail "--channel beta: another package than the default channel's"
cmp -s "$channel_out/server.beta.ini" "$work/default-out/server.ini" ||
  fail "--channel beta: other lines than the default channel's server.ini"
# A channel's name is matched as the updaters match key names, in any case.
run bash "$publish" "$channel_release" 7 https://u.example/t "$work/channel-capitals" --channel Beta
expect_eq "--channel Beta: exit status" "$status" 0
expect_eq "--channel Beta: the addresses of server.Beta.ini" "$(server_ini_addresses "$out")" \
  "https://u.example/t/server.beta.ini
https://m.example/t/server.beta.ini"
[ -f "$work/channel-capitals/server.Beta.ini" ] || fail "--channel Beta: no server.Beta.ini"
for name in beta_1 "be ta" "beta.ini" "../beta" "$(printf 'c%.0s' {1..33})" "b\xc3\xa9ta" ""; do
  refuse_publish "--channel [$name]" "$channel_release" 7 https://u.example/t --channel "$(printf '%b' "$name")"
done
refuse_publish "--channel gamma, which the release's client.ini does not name" "$channel_release" 7 \
  https://u.example/t --channel gamma
[[ $err == *"names no address of the channel gamma ([air] url.gamma=)"* ]] ||
  fail "--channel gamma: refused for another reason: $err"
run bash "$publish" "$channel_release" 7 https://u.example/t "$work/channel-33" --channel "$(printf 'c%.0s' {1..32})"
[[ $err == *"names no address of the channel ccc"* ]] || fail "--channel of 32 characters: $err"

# Promotion: the channel's server.ini for the default channel, from the package in OUT_DIR, with
# the pace given (none without --rollout), its addresses those of the package's client.ini.
promote_out=$work/promote-out
run bash "$publish" "$channel_release" 7 https://u.example/t "$promote_out" --channel beta --key "$key" \
  --rollout 50 --mirror https://m.example/t
expect_eq "a signed channel release: exit status" "$status" 0
run bash "$publish" --promote beta "$promote_out" --rollout 10
expect_eq "--promote beta --rollout 10: exit status" "$status" 0
expect_eq "--promote beta --rollout 10: what to upload where" "$out" "release 7 of the channel beta, for the default channel (its package and deltas are uploaded already):
1. $promote_out/server.ini
   to https://u.example/t/server.ini"
expect_eq "--promote beta --rollout 10: server.ini" "$(tr -d '\r' <"$promote_out/server.ini")" \
  "$(tr -d '\r' <"$promote_out/server.beta.ini" | sed 's/^rollout=50$/rollout=10/')"
expect_eq "--promote beta --rollout 10: CR LF lines" "$(grep -c $'\r$' "$promote_out/server.ini")" \
  "$(grep -c $'\r$' "$promote_out/server.beta.ini")"
run bash "$publish" --promote beta "$promote_out"
expect_eq "--promote beta: exit status" "$status" 0
expect_eq "--promote beta: server.ini" "$(tr -d '\r' <"$promote_out/server.ini")" \
  "$(tr -d '\r' <"$promote_out/server.beta.ini" | grep -v '^rollout=')"
check_release "the promoted release in CNG" "$work/client.ini" "$promote_out/server.ini" \
  "$promote_out/release-7.zip" 0 "key: usable statement: read signature: good package: matches sig: good "
# Refused, and nothing written: OUT_DIR as it was.
refuse_promote() {  # NAME OUT_DIR OPTIONS...
  local name=$1 dir=$2 before
  shift 2
  before=$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)
  expect_refused "publish.sh --promote, $name" bash "$publish" "$@"
  expect_eq "publish.sh --promote, $name: OUT_DIR" "$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)" "$before"
}
refuse_promote "a channel not published there" "$promote_out" --promote gamma "$promote_out"
[[ $err == *"server.gamma.ini"* ]] || fail "--promote gamma: $err"
refuse_promote "a channel's name that is none" "$promote_out" --promote beta_1 "$promote_out"
refuse_promote "with --key" "$promote_out" --promote beta "$promote_out" --key "$key"
refuse_promote "with --report" "$promote_out" --promote beta "$promote_out" --report https://stats.example/r
refuse_promote "with a release folder" "$promote_out" --promote beta "$channel_release" 7 https://u.example/t "$promote_out"
refuse_promote "a rollout of 101" "$promote_out" --promote beta "$promote_out" --rollout 101
cp -r "$promote_out" "$work/promote-changed"
printf 'X' | dd of="$work/promote-changed/release-7.zip" bs=1 seek=100 conv=notrunc status=none
refuse_promote "a package that is not the signed one" "$work/promote-changed" --promote beta "$work/promote-changed"
[[ $err == *"is not the one"* ]] || fail "--promote, a changed package: $err"
rm "$work/promote-changed/release-7.zip"
refuse_promote "no package" "$work/promote-changed" --promote beta "$work/promote-changed"
cp -r "$promote_out" "$work/promote-behind"
sed -i 's/^ver=7\r$/ver=8\r/' "$work/promote-behind/server.ini"
refuse_promote "a default channel ahead of the channel" "$work/promote-behind" --promote beta "$work/promote-behind"
[[ $err == *"announces version 8, above 7"* ]] || fail "--promote behind the default channel: $err"

for version in "" 05 +5 "5 " 2147483648 five; do
  refuse_publish "version [$version]" "$release" "$version" https://h.example
done
# Refused as BASE_URL and as a --mirror alike.
bad_urls=(ftp://h.example/t http//h.example HTTP://h.example http:// https:///t
  "http://h.example/a b" 'http://h.example/a"b' $'http://h.example/\t' "http://h.example/$(printf 'a%.0s' {1..240})"
  "http://h.example/$(printf 'é%.0s' {1..120})")
for url in "${bad_urls[@]}"; do
  refuse_publish "base URL [$url]" "$release" 5 "$url"
done
refuse_publish "--pubkey without --key" "$release" 5 https://h.example --pubkey "$pubkey_line"
refuse_publish "a key that is not the --pubkey" "$release" 5 https://h.example --key "$other_key" --pubkey "$pubkey_line"
refuse_publish "a key that is not the pubkey= line" "$release" 5 https://h.example --key "$key" --pubkey "$other_pubkey"
refuse_publish "a --pubkey of 126 digits" "$release" 5 https://h.example --key "$key" --pubkey "${pubkey_line:0:133}"
refuse_publish "a P-384 key" "$release" 5 https://h.example --key "$work/p384.pem"
refuse_publish "a missing release folder" "$work/missing" 5 https://h.example
expect_refused "publish, OUT_DIR inside the release folder" bash "$publish" "$release" 5 https://h.example "$release/out"
[ ! -e "$release/out" ] || fail "publish, OUT_DIR inside the release folder: made it"
expect_refused "publish, three arguments" bash "$publish" "$release" 5 https://h.example

# --- publish.sh: the key in the release's client.ini -----------------------------------------
# A P-256 point with y = 1, small enough that y + p still fits in 64 digits: x is a root of
# x^3 - 3x + b - 1 modulo p, found in python3 as gcd(X^p - X, cubic) split with random shifts,
# and checked on the curve there. Coordinates for other tests: x then y, 64 digits each.
curve_x=09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c
curve_y=0000000000000000000000000000000000000000000000000000000000000001
small_y_pubkey=$curve_x$curve_y
# The same point with y + p for y (p = 2^256 - 2^224 + 2^192 + 2^96 - 1): equal modulo p, but a
# coordinate that is no field element.
beyond_p_pubkey=${curve_x}ffffffff00000001000000000000000000000001000000000000000000000000
# Not on the curve: the same x with y = 2.
off_curve_pubkey=${curve_x}0000000000000000000000000000000000000000000000000000000000000002
# openssl reads HEX as an uncompressed P-256 point, or refuses it: the three above are what
# they claim to be.
openssl_reads_point() {
  python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' \
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004$1" |
    openssl ec -pubin -inform DER -noout >/dev/null 2>&1
}
openssl_reads_point "$small_y_pubkey" || fail "openssl does not read the y = 1 point"
! openssl_reads_point "$beyond_p_pubkey" || fail "openssl reads the point with y + p"
! openssl_reads_point "$off_curve_pubkey" || fail "openssl reads the point off the curve"

other_hex=${other_pubkey#pubkey=}
# DIR NAME TEXT: a copy of the release folder whose client.ini, under NAME, holds an [air] url
# and then TEXT (printf %b).
release_with_ini() {
  rm -rf "$1"
  cp -r "$release" "$1"
  rm "$1/client.ini"
  printf '%b' "$air$3" >"$1/$2"
}
# NAME CLIENT_INI_TEXT [OPTIONS...]: refused, without a key and with one, unless OPTIONS; never
# for the [air] that release_with_ini writes.
refuse_ini() {
  local name=$1 text=$2
  shift 2
  release_with_ini "$work/with-ini" client.ini "$text"
  if (($#)); then
    refuse_publish "$name" "$work/with-ini" 5 https://h.example "$@"
  else
    refuse_publish "$name, unsigned" "$work/with-ini" 5 https://h.example
    refuse_publish "$name, signed" "$work/with-ini" 5 https://h.example --key "$key"
  fi
  [[ $err != *"[air]"* ]] || fail "publish, $name: refused for its [air]: $err"
}
refuse_ini "a pubkey with a comment" "[upgrade]\r\npubkey=$upper_pubkey ; new key\r\n"
refuse_ini "a pubkey off the curve" "[upgrade]\r\npubkey=$off_curve_pubkey\r\n"
refuse_ini "a pubkey with y + p" "[Upgrade]\npubkey = $beyond_p_pubkey\n"
refuse_ini "a pubkey of 127 digits" "[upgrade]\r\nPUBKEY=${upper_pubkey:0:127}\r\n"
refuse_ini "a usable pubkey, then a comment" "[UPGRADE]\r\npubkey=$small_y_pubkey;\r\n"
refuse_ini "a new pubkey without --rotate-to" "[upgrade]\r\npubkey=$other_hex\r\n" --key "$key"
refuse_ini "a new pubkey, --rotate-to another" "[upgrade]\r\npubkey=$other_hex\r\n" \
  --key "$key" --rotate-to "$small_y_pubkey"
refuse_ini "--rotate-to without --key" "[upgrade]\r\npubkey=$other_hex\r\n" --rotate-to "$other_hex"
refuse_ini "--rotate-to, an empty pubkey" "[upgrade]\r\npubkey=\r\n" --key "$key" --rotate-to "$other_hex"
refuse_ini "--rotate-to, no pubkey" "[upgrade]\r\nver=5\r\n" --key "$key" --rotate-to "$other_hex"
refuse_ini "--rotate-to a point with y + p" "[upgrade]\r\npubkey=$small_y_pubkey\r\n" \
  --key "$key" --rotate-to "$beyond_p_pubkey"
[[ $err == *"no usable key"* ]] || fail "--rotate-to a point with y + p: not refused as unusable: $err"

# NAME CLIENT_INI_NAME CLIENT_INI_TEXT [OPTIONS...]: published, signed by $key, with the
# release's client.ini in the package as it was.
accept_ini() {
  local name=$1 ini_name=$2 text=$3
  shift 3
  release_with_ini "$work/with-ini" "$ini_name" "$text"
  rm -rf "$work/accepted"
  run bash "$publish" "$work/with-ini" 5 https://h.example "$work/accepted" --key "$key" "$@"
  expect_eq "publish, $name: exit status" "$status" 0
  expect_eq "publish, $name: first line" "$(head -n 1 <<<"$out")" "release 5, signed, ready to upload:"
  printf 'updater.exe signed release, format 1\nver=5\nlength=%s\nsha256=%s\n' \
    "$(stat -c %s "$work/accepted/release-5.zip")" \
    "$(sha256sum "$work/accepted/release-5.zip" | cut -c1-64)" >"$work/accepted-statement"
  openssl_verifies "$key" "$(value_of signature "$(sed '/^\[key\./,$d' "$work/accepted/server.ini" 2>/dev/null)")" \
    "$work/accepted-statement" || fail "publish, $name: the statement is not signed by --key"
  expect_eq "publish, $name: the packaged client.ini" \
    "$(python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
      "$work/accepted/release-5.zip" "$ini_name" | od -An -c)" "$(od -An -c <"$work/with-ini/$ini_name")"
}
accept_ini "an empty pubkey" client.ini "[upgrade]\r\nver=5\r\npubkey=\r\n"
accept_ini "an empty pubkey of blanks, then the key the updaters hold" client.ini \
  "[upgrade]\npubkey= \t\n[upgrade]\npubkey=${pubkey_line#pubkey=}\n"
accept_ini "the key the updaters hold" CLIENT.INI "[UpGrade]\r\n  PubKey =\t$upper_pubkey \t\r\n" \
  --pubkey "$pubkey_line"
accept_ini "a comment that is no pubkey" client.ini "[upgrade]\r\n;pubkey=$other_hex\r\n"
accept_ini "a pubkey outside [upgrade]" client.ini "[other]\r\npubkey=$off_curve_pubkey\r\n"
accept_ini "--rotate-to the y = 1 point" Client.ini "[upgrade]\r\npubkey=${small_y_pubkey^^}\r\n" \
  --rotate-to "pubkey=$small_y_pubkey" --chain "$work/y1.chain"
accept_ini "--rotate-to a fresh key" client.ini "[upgrade]\r\nver=5\r\npubkey=$other_hex\r\n" \
  --rotate-to "$other_hex" --pubkey "$pubkey_line" --chain "$work/fresh.chain"
# An updater that holds the old key takes the release that hands it the new one.
check_release "a release that rotates the key" "$work/client.ini" "$work/accepted/server.ini" \
  "$work/accepted/release-5.zip" 0 "key: usable statement: read signature: good package: matches sig: good "

# --- sign-package.sh: key handovers ----------------------------------------------------------
key_hex=$(openssl_point "$key")
key_b=$work/chain-b.pem
key_c=$work/chain-c.pem
bash "$sign" --new-key "$key_b" >/dev/null
bash "$sign" --new-key "$key_c" >/dev/null
b_hex=$(openssl_point "$key_b")
c_hex=$(openssl_point "$key_c")
# NAME KEY SIGNATURE_HEX OLD NEW: the signature is KEY's over the handover statement of OLD and
# NEW, and passes for no statement of the same lines under the release statement's first line.
expect_handover_signature() {
  printf 'updater.exe signed key handover, format 1\nold=%s\nnew=%s\n' "$4" "$5" >"$work/handover-statement"
  openssl_verifies "$2" "$3" "$work/handover-statement" ||
    fail "$1: openssl does not verify the signature over the handover statement"
  printf 'updater.exe signed release, format 1\nold=%s\nnew=%s\n' "$4" "$5" >"$work/handover-as-release"
  ! openssl_verifies "$2" "$3" "$work/handover-as-release" ||
    fail "$1: the signature verifies under the release statement's first line"
}
for given in "$b_hex" "pubkey=${b_hex^^}"; do
  run bash "$sign" --handover "$key" "$given"
  expect_eq "handover to ${given:0:12}...: exit status" "$status" 0
  expect_eq "handover to ${given:0:12}...: the line names" "$(sed 's/=.*//' <<<"$out" | tr '\n' ' ')" \
    "old new signature "
  expect_eq "handover to ${given:0:12}...: the keys" "$(value_of old "$out") $(value_of new "$out")" \
    "$key_hex $b_hex"
  [[ $(value_of signature "$out") =~ ^[0-9a-f]{128}$ ]] || fail "handover: signature is not 128 digits"
  expect_handover_signature "handover to ${given:0:12}..." "$key" "$(value_of signature "$out")" \
    "$key_hex" "$b_hex"
done
for new in "${key_hex^^}" "$off_curve_pubkey" "${b_hex:0:127}" "$b_hex ; new key"; do
  expect_refused "handover to [${new:0:20}...${new: -8}]" bash "$sign" --handover "$key" "$new"
done
expect_refused "handover from a P-384 key" bash "$sign" --handover "$work/p384.pem" "$b_hex"
expect_refused "handover without NEW_PUBHEX" bash "$sign" --handover "$key"
expect_refused "handover with one argument more" bash "$sign" --handover "$key" "$b_hex" "$c_hex"

# --- publish.sh: the chain of key handovers --------------------------------------------------
# Key A ($key) rotated to B at release 4 and to C at release 6. Every run names A as --pubkey;
# the chain file is started by the first rotation and passed to every run after it.
chain=$work/keys/release-keys.chain
mkdir -p "$work/keys"
# The [key.N] sections of a server.ini, without CR.
key_sections() { sed -n '/^\[key\./,$p' "$1" | tr -d '\r'; }
# DIR VERSION BRINGS_HEX: a copy of the release folder at DIR whose client.ini brings that key.
chained_release() {
  release_with_ini "$1" client.ini "[upgrade]\r\nver=$2\r\npubkey=$3\r\n"
}
# VERSION KEY BRINGS_HEX [OPTIONS...]: published into $work/chain-VERSION.
publish_chained() {
  local version=$1 signer=$2 brings=$3
  shift 3
  chained_release "$work/chain-release" "$version" "$brings"
  rm -rf "$work/chain-$version"
  run bash "$publish" "$work/chain-release" "$version" https://h.example "$work/chain-$version" \
    --key "$signer" --pubkey "$pubkey_line" "$@"
  expect_eq "chain, release $version: exit status" "$status" 0
  server_ini=$work/chain-$version/server.ini
  expect_eq "chain, release $version: CR LF line ends" "$(grep -c $'\r$' "$server_ini" 2>/dev/null)" \
    "$(wc -l <"$server_ini" 2>/dev/null)"
  # The lines of today first, as they were; the chain after them.
  expect_eq "chain, release $version: server.ini line names" \
    "$(sed '/^\[key\./,$d; s/=.*//' "$server_ini" 2>/dev/null | tr -d '\r' | tr '\n' ' ')" \
    "[upgrade] ver url length sha256 signature sig [files] ver url length sha256 signature "
  expect_eq "chain, release $version: the chain as the file holds it" "$(key_sections "$server_ini" 2>/dev/null)" \
    "$(cat "$chain")"
}
publish_chained 4 "$key" "$b_hex" --rotate-to "$b_hex" --chain "$chain"
expect_eq "chain, the first rotation: what publish.sh says last" "$(tail -n 2 <<<"$out")" \
  "the key handover is added to $chain: keep it with the keys' records (not on the server),
and publish every later release with --chain $chain"
expect_eq "chain, the first rotation: the file's line names" "$(sed 's/=.*//' "$chain" | tr '\n' ' ')" \
  "[key.1] old new signature "
expect_eq "chain, the first rotation: its keys" "$(value_of old "$(cat "$chain")") $(value_of new "$(cat "$chain")")" \
  "$key_hex $b_hex"
expect_handover_signature "chain, the first rotation" "$key" "$(value_of signature "$(cat "$chain")")" \
  "$key_hex" "$b_hex"
cp "$chain" "$work/chain-after-4"
publish_chained 4 "$key" "$b_hex" --rotate-to "pubkey=${b_hex^^}" --chain "$chain"
cmp -s "$chain" "$work/chain-after-4" || fail "chain, the same rotation published again: the file changed"
publish_chained 5 "$key_b" "$b_hex" --chain "$chain"
cmp -s "$chain" "$work/chain-after-4" || fail "chain, release 5: the file changed"
[[ $out != *"key handover"* ]] || fail "chain, release 5: says a handover was added: $out"
publish_chained 6 "$key_b" "$c_hex" --rotate-to "$c_hex" --chain "$chain"
expect_eq "chain, the second rotation: the file's line names" "$(sed 's/=.*//' "$chain" | tr '\n' ' ')" \
  "[key.1] old new signature [key.2] old new signature "
expect_eq "chain, the second rotation: the first handover kept" "$(sed -n 1,4p "$chain")" "$(cat "$work/chain-after-4")"
second=$(sed -n '5,$p' "$chain")
expect_eq "chain, the second rotation: its keys" "$(value_of old "$second") $(value_of new "$second")" "$b_hex $c_hex"
expect_handover_signature "chain, the second rotation" "$key_b" "$(value_of signature "$second")" "$b_hex" "$c_hex"
cp "$chain" "$work/chain-after-6"
publish_chained 7 "$key_c" "$c_hex" --chain "$chain"
write_statements 0 7 "$(stat -c %s "$work/chain-7/release-7.zip")" "$(sha256sum "$work/chain-7/release-7.zip" | cut -c1-64)"
openssl_verifies "$key_c" "$(value_of signature "$(sed '/^\[key\./,$d' "$work/chain-7/server.ini")")" \
  "$work/release-statement" || fail "chain, release 7: the statement is not signed by C"
# --pubkey any key of the chain up to KEY: here the middle one.
chained_release "$work/chain-release" 7 "$c_hex"
run bash "$publish" "$work/chain-release" 7 https://h.example "$work/chain-7b" --key "$key_c" \
  --pubkey "pubkey=$b_hex" --chain "$chain"
expect_eq "chain, --pubkey B: exit status" "$status" 0
cmp -s "$chain" "$work/chain-after-6" || fail "chain: the file changed after the second rotation"

# Refusals: nothing written, the chain file as it was.
x_hex=$other_hex
# NAME BRINGS_HEX [OPTIONS...]: release 8, its client.ini bringing that key, refused.
refuse_chained() {
  local name=$1 brings=$2
  shift 2
  chained_release "$work/chain-release" 8 "$brings"
  refuse_publish "$name" "$work/chain-release" 8 https://h.example "$@"
  cmp -s "$chain" "$work/chain-after-6" || fail "publish, $name: the chain file changed"
}
refuse_chained "--rotate-to without --chain" "$x_hex" --key "$key_c" --rotate-to "$x_hex"
refuse_chained "--chain without --key" "$c_hex" --chain "$chain"
refuse_chained "--chain, a missing file" "$c_hex" --key "$key_c" --chain "$work/missing.chain"
[ ! -e "$work/missing.chain" ] || fail "--chain, a missing file: made it"
refuse_chained "signed by B, which handed over to C" "$b_hex" --key "$key_b" --chain "$chain"
refuse_chained "a rotation from B, which handed over already" "$x_hex" --key "$key_b" --rotate-to "$x_hex" --chain "$chain"
refuse_chained "a rotation back to A" "$key_hex" --key "$key_c" --rotate-to "$key_hex" --chain "$chain"
refuse_chained "--pubkey off the chain" "$c_hex" --key "$key_c" --pubkey "$other_pubkey" --chain "$chain"
refuse_chained "--pubkey the key rotated to" "$x_hex" --key "$key_c" --rotate-to "$x_hex" \
  --pubkey "$x_hex" --chain "$chain"
refuse_chained "no pubkey in the release's client.ini" "" --key "$key_c" --chain "$chain"
[[ $err == *"take only a release that brings the key it ends in"* ]] ||
  fail "no pubkey in the release's client.ini: refused for another reason: $err"
# Damaged chain files, each refused whatever the run asks.
flip() { [ "$1" = 0 ] && echo 1 || echo 0; }
damaged() {  # NAME TEXT
  printf '%s' "$2" >"$work/damaged.chain"
  refuse_chained "a chain file with $1" "$c_hex" --key "$key_c" --chain "$work/damaged.chain"
}
# NAME TEXT REASON KEY BRINGS_HEX: refused for REASON, in a run that the chain file would
# otherwise pass: signed by KEY, the key the chain ends in, whose public key the release brings.
damaged_for() {
  printf '%s' "$2" >"$work/damaged.chain"
  refuse_chained "a chain file with $1" "$5" --key "$4" --chain "$work/damaged.chain"
  [[ $err == *"$3"* ]] || fail "a chain file with $1: refused for another reason: $err"
}
good_chain=$(cat "$chain")
last_digit=${good_chain: -1}
damaged "a signature digit changed" "${good_chain:0:-1}$(flip "$last_digit")"$'\n'
# B to C, then A to B: a chain that ends in B, but whose second handover starts elsewhere.
damaged_for "the sections swapped" \
  "$(sed -n '5,8p' "$chain" | sed 's/key\.2/key.1/')"$'\n'"$(sed -n 1,4p "$chain" | sed 's/key\.1/key.2/')"$'\n' \
  "[key.2] does not start from the key that [key.1] names" "$key_b" "$b_hex"
damaged "a line missing" "$(sed 4d "$chain")"$'\n'
damaged "CR LF lines" "$(sed 's/$/\r/' "$chain")"$'\n'
damaged "a key off the curve" "$(sed "s/^new=$b_hex\$/new=$off_curve_pubkey/" "$chain")"$'\n'
# Handovers that verify, but do not make one chain from the first key.
handover_section() {  # NUMBER KEY NEW_HEX
  printf '[key.%s]\n' "$1"
  bash "$sign" --handover "$2" "$3"
}
damaged "a second handover from another key" \
  "$(sed -n 1,4p "$chain")"$'\n'"$(handover_section 2 "$other_key" "$c_hex")"$'\n'
damaged_for "a loop from A to B to A" \
  "$(sed -n 1,4p "$chain")"$'\n'"$(handover_section 2 "$key_b" "$key_hex")"$'\n' \
  "[key.2] leads back to a key already passed" "$key" "$key_hex"
# Eight handovers, the most an updater follows, and nine.
long_chain=$good_chain
previous=$key_c
for i in 1 2 3 4 5 6 7; do
  bash "$sign" --new-key "$work/k$i.pem" >/dev/null
  long_chain+=$'\n'"$(handover_section $((i + 2)) "$previous" "$(openssl_point "$work/k$i.pem")")"
  previous=$work/k$i.pem
  ((i != 6)) || eight_chain=$long_chain
done
printf '%s\n' "$eight_chain" >"$work/eight.chain"
chained_release "$work/chain-release" 8 "$(openssl_point "$work/k6.pem")"
run bash "$publish" "$work/chain-release" 8 https://h.example "$work/chain-eight" --key "$work/k6.pem" \
  --pubkey "$pubkey_line" --chain "$work/eight.chain"
expect_eq "chain, eight handovers: exit status" "$status" 0
expect_eq "chain, eight handovers: the chain" "$(key_sections "$work/chain-eight/server.ini")" "$eight_chain"
cp "$work/eight.chain" "$work/eight.chain.before"
chained_release "$work/chain-release" 8 "$(openssl_point "$work/k7.pem")"
refuse_publish "a ninth rotation" "$work/chain-release" 8 https://h.example --key "$work/k6.pem" \
  --rotate-to "$(openssl_point "$work/k7.pem")" --chain "$work/eight.chain"
cmp -s "$work/eight.chain" "$work/eight.chain.before" || fail "a ninth rotation: the chain file changed"
printf '%s\n' "$long_chain" >"$work/nine.chain"
refuse_publish "a chain file of nine handovers" "$work/chain-release" 8 https://h.example \
  --key "$work/k7.pem" --chain "$work/nine.chain"

# --- publish.sh: deltas ----------------------------------------------------------------------
# FILE SIZE [OFFSET...]: SIZE bytes of one fixed pseudo-random sequence, those at OFFSET inverted.
pseudo_random() {
  python3 -c '
import random, sys
data = bytearray(random.Random(5).randbytes(int(sys.argv[2])))
for offset in sys.argv[3:]:
    data[int(offset)] ^= 0xff
open(sys.argv[1], "wb").write(data)' "$@"
}
# Release 4, and release 5 made from it: a changed file of the same length and others; a name in
# another case with the same bytes (the same file to Windows) and one with other bytes, in ASCII
# and beyond; straße.txt beside STRASSE.txt (ß has no upper case of one character, so Windows
# tells them apart); a large file changed only after its first MiB, beside an unchanged one in
# another folder; a folder of unchanged files; a new file in a new folder; new empty folders,
# one inside an empty folder of release 4.
base4=$work/base4
new5=$work/new5
mkdir -p "$base4/levels" "$base4/saves" "$base4/data/music" "$base4/data/sounds" "$base4/App 日本"
printf 'Tallowmere 4\r\n' >"$base4/Tallowmere.exe"
cp "$release/client.ini" "$base4/"
printf 'release 4\r\n' >"$base4/readme.txt"
printf 'notes\r\n' >"$base4/Notes.txt"
printf 'credits 4\r\n' >"$base4/Credits.txt"
printf 'anger\r\n' >"$base4/Ärger.txt"
printf 'gloom\r\n' >"$base4/Öde.txt"
printf 'street\r\n' >"$base4/STRASSE.txt"
printf 'caves\r\n' >"$base4/levels/caves.map"
printf 'forest\r\n' >"$base4/levels/forest.map"
pseudo_random "$base4/data/music/theme.ogg" 1500000
pseudo_random "$base4/data/sounds/bell.wav" 1200000
printf 'unicode 4\r\n' >"$base4/App 日本/名前.txt"
cp -r "$base4" "$new5"
printf 'Tallowmere 5\r\n' >"$new5/Tallowmere.exe"
printf 'release 5\r\n' >"$new5/readme.txt"
mv "$new5/Notes.txt" "$new5/NOTES.TXT"
rm "$new5/Credits.txt"
printf 'credits 5\r\n' >"$new5/CREDITS.txt"
mv "$new5/Ärger.txt" "$new5/ärger.txt"
rm "$new5/Öde.txt"
printf 'gloomier\r\n' >"$new5/öde.txt"
printf 'street\r\n' >"$new5/straße.txt"
pseudo_random "$new5/data/music/theme.ogg" 1500000 1200000
printf 'unicode 5\r\n' >"$new5/App 日本/名前.txt"
printf 'changes\r\n' >"$new5/changes.txt"
mkdir -p "$new5/extras" "$new5/mods" "$new5/saves/slots"
printf 'map\r\n' >"$new5/extras/map.txt"
delta_from_4="CREDITS.txt deflated ascii
Tallowmere.exe deflated ascii
changes.txt deflated ascii
readme.txt deflated ascii
straße.txt deflated utf-8
öde.txt deflated utf-8
App 日本/ folder utf-8
App 日本/名前.txt deflated utf-8
data/ folder ascii
data/music/ folder ascii
data/music/theme.ogg deflated ascii
extras/ folder ascii
extras/map.txt deflated ascii
mods/ folder ascii
saves/ folder ascii
saves/slots/ folder ascii
updater.manifest deflated ascii"

cdn=https://cdn.example.com/tallowmere
bash "$publish" "$base4" 4 "$cdn" "$work/out4" >/dev/null || fail "publish release 4"
run bash "$publish" "$new5" 5 "$cdn" "$work/plain5"
expect_eq "publish release 5: exit status" "$status" 0
# DIR FROM ITEM: the lines publish.sh prints for the delta from FROM in DIR, item ITEM, its share
# of release-5.zip rounded half up to a tenth.
delta_item() {
  local name=release-5-from-$2.zip
  echo "$3. $1/$name"
  echo "   to $cdn/$name"
  echo "   delta from $2: $(stat -c %s "$1/$name") bytes, $(python3 -c '
import sys
from decimal import Decimal, ROUND_HALF_UP
share = Decimal(100 * int(sys.argv[1])) / Decimal(int(sys.argv[2]))
print(share.quantize(Decimal("0.1"), ROUND_HALF_UP))' "$(stat -c %s "$1/$name")" "$(stat -c %s "$1/release-5.zip")")% of the full package"
}

# From release 4's folder, unsigned.
run bash "$publish" "$new5" 5 "$cdn" "$work/delta5" --from "4=$base4"
expect_eq "delta from a folder: exit status" "$status" 0
expect_eq "delta from a folder: entries" "$(zip_entries "$work/delta5/release-5-from-4.zip")" "$delta_from_4"
expect_eq "delta from a folder: what to upload where" "$out" "release 5, unsigned, ready to upload:
1. $work/delta5/release-5.zip
   to $cdn/release-5.zip
$(files_items "$work/delta5" "$cdn")
$(delta_item "$work/delta5" 4 4)
5. then $work/delta5/server.ini
   to https://updates.example.com/tallowmere/server.ini"
cmp -s "$work/delta5/release-5.zip" "$work/plain5/release-5.zip" ||
  fail "delta from a folder: the package differs from the one made without --from"
expect_eq "delta from a folder: server.ini" "$(od -An -c "$work/delta5/server.ini" | tr -s ' \n' ' ')" \
  "$({ cat "$work/plain5/server.ini"
    printf '[delta.4]\r\nfrom=4\r\nver=5\r\nurl=%s/release-5-from-4.zip\r\n' "$cdn"; } |
    od -An -c | tr -s ' \n' ' ')"
expect_eq "delta from a folder: the files written" "$(ls -A "$work/delta5" | tr '\n' ' ')" \
  "objects release-5-from-4.zip release-5.manifest release-5.zip server.ini "

# The real 7za.exe unpacks the delta over release 4 into release 5, as the updater installs it.
# A name that only changed case, with the same bytes, is not in the delta: the program folder
# keeps release 4's spelling of it.
cp -r "$base4" "$work/installed"
run_windows "$tools/7za.exe" x -o"$(windows_path "$work/installed")" -y "$(windows_path "$work/delta5/release-5-from-4.zip")"
expect_eq "7za.exe, the delta: exit status" "$status" 0
cp -r "$new5" "$work/expected5"
mv "$work/expected5/NOTES.TXT" "$work/expected5/Notes.txt"
mv "$work/expected5/ärger.txt" "$work/expected5/Ärger.txt"
expect_eq "the delta's manifest is the whole release's" \
  "$(unzip_entry "$work/delta5/release-5-from-4.zip" updater.manifest)" "$(manifest_of "$new5")"
diff -r -x updater.manifest "$work/expected5" "$work/installed" >/dev/null ||
  fail "7za.exe, the delta: release 4 with the delta unpacked over it is not release 5"

# Release 6 drops files of release 5 (a file at the top, one in a subfolder, a whole folder):
# publish.sh names them under the delta from 5, since the updaters remove them; dropping most
# of release 5's files is likely the wrong folder, and it says so on standard error.
new6=$work/new6
cp -r "$new5" "$new6"
rm -r "$new6/changes.txt" "$new6/levels/forest.map" "$new6/extras"
run bash "$publish" "$new6" 6 "$cdn" "$work/delta6" --from "5=$new5"
expect_eq "dropped files: exit status" "$status" 0
expect_eq "dropped files: the report" "$(sed -n '/no longer carries/,/^[0-9]/p' <<<"$out" | sed '$d')" \
  "   release 6 no longer carries 3 files of release 5, which the update removes:
     changes.txt
     extras\\map.txt
     levels\\forest.map"
expect_eq "dropped files, a few: no warning" "$err" ""
mkdir -p "$work/almost-empty"
cp "$new5/Tallowmere.exe" "$new5/client.ini" "$work/almost-empty/"
run bash "$publish" "$work/almost-empty" 6 "$cdn" "$work/delta6-wrong" --from "5=$new5"
expect_eq "dropped files, most of them: exit status" "$status" 0
[[ $out == *"no longer carries 14 files of release 5"*"and 4 more"* ]] ||
  fail "dropped files, most of them: the report: $out"
[[ $err == *"warning: release 6 drops 14 of the 16 files of release 5"* ]] ||
  fail "dropped files, most of them: no warning: $err"

# Signed, from release 4's package and from a folder of release 0 given as -0 that shares
# client.ini alone with release 5.
base0=$work/base0
mkdir -p "$base0"
printf 'Tallowmere 0\r\n' >"$base0/Tallowmere.exe"
cp "$new5/client.ini" "$base0/"
run bash "$publish" "$new5" 5 "$cdn" "$work/plain5-signed" --key "$key"
expect_eq "publish release 5 signed: exit status" "$status" 0
signed5=$work/signed5
run bash "$publish" "$new5" 5 "$cdn" "$signed5" --key "$key" \
  --from "4=$work/out4/release-4.zip" --from "-0=$base0"
expect_eq "signed deltas: exit status" "$status" 0
expect_eq "signed deltas: what to upload where" "$out" "release 5, signed, ready to upload:
1. $signed5/release-5.zip
   to $cdn/release-5.zip
$(files_items "$signed5" "$cdn")
$(delta_item "$signed5" 4 4)
$(delta_item "$signed5" 0 5)
6. then $signed5/server.ini
   to https://updates.example.com/tallowmere/server.ini"
expect_eq "signed deltas: the files written" "$(ls -A "$signed5" | tr '\n' ' ')" \
  "objects release-5-from-0.zip release-5-from-4.zip release-5.manifest release-5.zip server.ini "
expect_eq "delta from a package: entries" "$(zip_entries "$signed5/release-5-from-4.zip")" "$delta_from_4"
expect_eq "delta from release 0: entries" "$(zip_entries "$signed5/release-5-from-0.zip")" \
  "$(zip_entries "$signed5/release-5.zip" | grep -v '^client\.ini ')"
server_ini=$(tr -d '\r' <"$signed5/server.ini")
expect_eq "signed deltas: server.ini line names" "$(sed 's/=.*//' <<<"$server_ini" | tr '\n' ' ')" \
  "[upgrade] ver url length sha256 signature sig [files] ver url length sha256 signature [delta.4] from ver url length sha256 signature [delta.0] from ver url length sha256 signature "
expect_eq "signed deltas: CR LF line ends" "$(grep -c $'\r$' "$signed5/server.ini")" "$(wc -l <"$signed5/server.ini")"
# [upgrade] as without --from, but for the signatures, which openssl makes anew each time.
without_signatures() { sed '/^\[delta\./,$d; s/^\(signature\|sig\)=.*/\1=/' "$1"; }
expect_eq "signed deltas: [upgrade]" "$(without_signatures "$signed5/server.ini" | od -An -c)" \
  "$(without_signatures "$work/plain5-signed/server.ini" | od -An -c)"
upgrade=$(sed '/^\[delta\./,$d' <<<"$server_ini")
write_statements 4 5 "$(value_of length "$upgrade")" "$(value_of sha256 "$upgrade")"
openssl_verifies "$key" "$(value_of signature "$upgrade")" "$work/release-statement" ||
  fail "signed deltas: openssl does not verify [upgrade]'s signature"
for from in 4 0; do
  section=$(sed -n "/^\[delta\.$from\]\$/,/^\[/p" <<<"$server_ini" | sed '1d; /^\[/d')
  delta=$signed5/release-5-from-$from.zip
  expect_eq "signed delta from $from: values" \
    "$(for name in from ver url length sha256; do value_of "$name" "$section"; done | tr '\n' ' ')" \
    "$from 5 $cdn/release-5-from-$from.zip $(stat -c %s "$delta") $(sha256sum "$delta" | cut -c1-64) "
  expect_delta_signature "signed delta from $from" "$key" "$(value_of signature "$section")" \
    "$from" 5 "$(stat -c %s "$delta")" "$(sha256sum "$delta" | cut -c1-64)"
  ! openssl_verifies "$key" "$(value_of signature "$upgrade")" "$work/delta-statement" ||
    fail "signed delta from $from: [upgrade]'s signature verifies over the delta statement"
done

# Delta URLs of the 254 bytes the updater reads; packages named with their versions in forms
# that are not canonical.
mkdir -p "$work/packages"
cp "$work/out4/release-4.zip" "$work/packages/release-004.zip"
bash "$publish" "$base0" 0 "$cdn" "$work/out0" >/dev/null || fail "publish release 0"
cp "$work/out0/release-0.zip" "$work/packages/release--0.zip"
long_url=http://h.example/$(printf 'a%.0s' {1..216})
run bash "$publish" "$new5" 5 "$long_url" "$work/long" --from "4=$work/packages/release-004.zip" \
  --from "0=$work/packages/release--0.zip"
expect_eq "delta URLs of 254 bytes: exit status" "$status" 0
expect_eq "delta URLs of 254 bytes: their lengths" "$(sed -n 's/^url=\(.*\)\r$/\1/p' "$work/long/server.ini" |
  while IFS= read -r url; do printf '%s ' "${#url}"; done)" "247 252 254 254 "

# Refusals of --from: nothing is written, not even the deltas before the one refused.
cp "$work/out4/release-4.zip" "$work/packages/release-40.zip"
cp "$work/out4/release-4.zip" "$work/packages/Release-3.ZIP"
cp "$signed5/release-5-from-4.zip" "$work/packages/release-4-from-3.zip"
cp "$signed5/release-5-from-4.zip" "$work/packages/RELEASE-4-FROM-3.ZIP"
mkdir -p "$work/not-zip"
printf 'not a zip\r\n' >"$work/not-zip/release-4.zip"
refuse_publish "--from without =" "$new5" 5 https://h.example --from 4
refuse_publish "--from without its value" "$new5" 5 https://h.example --from
for from in "" 04 +4 " 4" "4 " 4.0 2147483648 -2147483649 four; do
  refuse_publish "--from version [$from]" "$new5" 5 https://h.example --from "$from=$base4"
done
for from in 5 6 2147483647; do
  refuse_publish "--from $from, not below 5" "$new5" 5 https://h.example --from "$from=$base4"
done
refuse_publish "--from a missing base" "$new5" 5 https://h.example --from "4=$work/missing"
refuse_publish "--from a file that is no zip" "$new5" 5 https://h.example --from "4=$work/notes.txt"
refuse_publish "--from a release-4.zip that is no zip" "$new5" 5 https://h.example \
  --from "4=$work/not-zip/release-4.zip"
for base in "3=$work/out4/release-4.zip" "-4=$work/out4/release-4.zip" \
  "4=$work/packages/release-40.zip" "4=$work/packages/Release-3.ZIP"; do
  refuse_publish "--from $base, the package of another release" "$new5" 5 https://h.example --from "$base"
done
for name in release-4-from-3.zip RELEASE-4-FROM-3.ZIP; do
  refuse_publish "--from a delta $name" "$new5" 5 https://h.example --from "4=$work/packages/$name"
done
refuse_publish "two deltas from 4" "$new5" 5 https://h.example \
  --from "4=$base4" --from "4=$work/out4/release-4.zip"
for pair in "-0 0" "0 -0"; do
  read -r first second <<<"$pair"
  refuse_publish "two deltas from $first and $second" "$new5" 5 https://h.example \
    --from "$first=$base0" --from "$second=$base0"
done
refuse_publish "a delta URL of 255 bytes" "$new5" 5 "${long_url}a" --from "4=$base4"
refuse_publish "a good --from, then a missing base" "$new5" 5 https://h.example \
  --from "4=$base4" --from "3=$work/missing"
refuse_publish "a good --from, then a bad key" "$new5" 5 https://h.example \
  --from "4=$base4" --key "$work/p384.pem"

# A base package that zipfile opens, but with an unchanged file it cannot read back (its local
# header overwritten): publish.sh fails while it writes, and takes away what it wrote.
mkdir -p "$work/damaged"
cp "$work/out4/release-4.zip" "$work/damaged/release-4.zip"
printf 'damage' | dd of="$work/damaged/release-4.zip" bs=1 conv=notrunc status=none seek="$(python3 -c '
import sys, zipfile
print(zipfile.ZipFile(sys.argv[1]).getinfo("data/sounds/bell.wav").header_offset)' "$work/damaged/release-4.zip")"
rm -rf "$work/failed"
run bash "$publish" "$new5" 5 https://h.example "$work/failed" --from "4=$work/damaged/release-4.zip"
expect_eq "a damaged base package: exit status" "$status" 1
expect_eq "a damaged base package: files left" "$(ls -A "$work/failed" 2>/dev/null)" ""

# --- publish.sh: mirrors --------------------------------------------------------------------
# Each --mirror ends every section in url2=, url3=, ..., in the order given, after the lines an
# updater that knows no mirrors reads, which stay as they are without --mirror.
m1=https://m1.example/tallowmere
m2=http://mirror.example.org
run bash "$publish" "$new5" 5 "$cdn" "$work/mirrored" --from "4=$base4" --mirror "$m1/" --mirror "$m2"
expect_eq "mirrors: exit status" "$status" 0
expect_eq "mirrors: server.ini" "$(od -An -c "$work/mirrored/server.ini" | tr -s ' \n' ' ')" \
  "$({ sed '/^\[files\]/,$d' "$work/plain5/server.ini"
    printf 'url2=%s/release-5.zip\r\nurl3=%s/release-5.zip\r\n' "$m1" "$m2"
    sed -n '/^\[files\]/,$p' "$work/plain5/server.ini"
    printf 'url2=%s/release-5.manifest\r\nurl3=%s/release-5.manifest\r\n' "$m1" "$m2"
    printf '[delta.4]\r\nfrom=4\r\nver=5\r\nurl=%s/release-5-from-4.zip\r\n' "$cdn"
    printf 'url2=%s/release-5-from-4.zip\r\nurl3=%s/release-5-from-4.zip\r\n' "$m1" "$m2"; } |
    od -An -c | tr -s ' \n' ' ')"
expect_eq "mirrors: what to upload where" "$out" "release 5, unsigned, ready to upload:
1. $work/mirrored/release-5.zip
   to $cdn/release-5.zip
   and to $m1/release-5.zip
   and to $m2/release-5.zip
$(files_items "$work/mirrored" "$cdn" "$m1" "$m2")
$(delta_item "$work/mirrored" 4 4 | sed 2q)
   and to $m1/release-5-from-4.zip
   and to $m2/release-5-from-4.zip
$(delta_item "$work/mirrored" 4 4 | sed 1,2d)
5. then $work/mirrored/server.ini
   to https://updates.example.com/tallowmere/server.ini"
expect_eq "mirrors: the files written" "$(ls -A "$work/mirrored" | tr '\n' ' ')" \
  "objects release-5-from-4.zip release-5.manifest release-5.zip server.ini "
for name in release-5.zip release-5-from-4.zip; do
  cmp -s "$work/mirrored/$name" "$work/delta5/$name" || fail "mirrors: $name differs from the one made without them"
done

# Signed, with a delta from release 4's package: the lines of today first and as they were (but
# for the signatures, which openssl makes anew each time), and an updater holding the key takes
# the release in Windows' own cryptography.
run bash "$publish" "$new5" 5 "$cdn" "$work/mirrored-signed" --key "$key" \
  --from "4=$work/out4/release-4.zip" --mirror "$m2" --mirror "$m1"
expect_eq "signed mirrors: exit status" "$status" 0
expect_eq "signed mirrors: what to upload where" "$out" "release 5, signed, ready to upload:
1. $work/mirrored-signed/release-5.zip
   to $cdn/release-5.zip
   and to $m2/release-5.zip
   and to $m1/release-5.zip
$(files_items "$work/mirrored-signed" "$cdn" "$m2" "$m1")
$(delta_item "$work/mirrored-signed" 4 4 | sed 2q)
   and to $m2/release-5-from-4.zip
   and to $m1/release-5-from-4.zip
$(delta_item "$work/mirrored-signed" 4 4 | sed 1,2d)
5. then $work/mirrored-signed/server.ini
   to https://updates.example.com/tallowmere/server.ini"
server_ini=$(tr -d '\r' <"$work/mirrored-signed/server.ini")
expect_eq "signed mirrors: server.ini line names" "$(sed 's/=.*//' <<<"$server_ini" | tr '\n' ' ')" \
  "[upgrade] ver url length sha256 signature sig url2 url3 [files] ver url length sha256 signature url2 url3 [delta.4] from ver url length sha256 signature url2 url3 "
expect_eq "signed mirrors: CR LF line ends" "$(grep -c $'\r$' "$work/mirrored-signed/server.ini")" \
  "$(wc -l <"$work/mirrored-signed/server.ini")"
expect_eq "signed mirrors: the lines of server.ini without mirrors" \
  "$(sed '/^url[2-9]=/d; s/^\(signature\|sig\)=.*/\1=/' "$work/mirrored-signed/server.ini" | od -An -c)" \
  "$(sed '/^\[delta\.0\]/,$d; s/^\(signature\|sig\)=.*/\1=/' "$signed5/server.ini" | od -An -c)"
upgrade=$(sed '/^\[delta\./,$d' <<<"$server_ini")
delta_section=$(sed -n '/^\[delta\.4\]$/,$p' <<<"$server_ini")
expect_eq "signed mirrors: [upgrade]'s mirrors" "$(value_of url2 "$upgrade") $(value_of url3 "$upgrade")" \
  "$m2/release-5.zip $m1/release-5.zip"
expect_eq "signed mirrors: [delta.4]'s mirrors" "$(value_of url2 "$delta_section") $(value_of url3 "$delta_section")" \
  "$m2/release-5-from-4.zip $m1/release-5-from-4.zip"
check_release "a release with mirrors" "$work/client.ini" "$work/mirrored-signed/server.ini" \
  "$work/mirrored-signed/release-5.zip" 0 "key: usable statement: read signature: good package: matches sig: good "
delta=$work/mirrored-signed/release-5-from-4.zip
expect_delta_signature "signed mirrors: [delta.4]" "$key" "$(value_of signature "$delta_section")" \
  4 5 "$(stat -c %s "$delta")" "$(sha256sum "$delta" | cut -c1-64)"

# Eight mirrors, url2= to url9= in the order given.
eight=()
expected=
expected_files=
uploads=
for i in 1 2 3 4 5 6 7 8; do
  eight+=(--mirror "https://m$i.example/t$((9 - i))")
  expected+="url$((i + 1))=https://m$i.example/t$((9 - i))/release-5.zip "
  expected_files+="url$((i + 1))=https://m$i.example/t$((9 - i))/release-5.manifest "
done
for name in release-5.zip objects/ release-5.manifest; do
  for i in 1 2 3 4 5 6 7 8; do
    uploads+="https://m$i.example/t$((9 - i))/$name "
  done
done
run bash "$publish" "$release" 5 https://h.example "$work/eight" "${eight[@]}"
expect_eq "eight mirrors: exit status" "$status" 0
expect_eq "eight mirrors: the mirror lines" "$(sed -n 's/^\(url[0-9]\+=.*\)\r$/\1/p' "$work/eight/server.ini" |
  tr '\n' ' ')" "$expected$expected_files"
expect_eq "eight mirrors: what to upload where" "$(grep '^   and to ' <<<"$out" | sed 's/^   and to //' | tr '\n' ' ')" \
  "$uploads"

# A mirror's URLs are counted in bytes as BASE_URL's are: 254 of them pass, for the package and
# for a delta.
mirror_url_bytes() {  # SERVER_INI: the length in bytes of each url2= line
  sed -n 's/^url2=\(.*\)\r$/\1/p' "$1" | while IFS= read -r url; do printf '%s ' "$(printf %s "$url" | wc -c)"; done
}
run bash "$publish" "$new5" 5 https://h.example "$work/long-mirror" --from "4=$base4" --mirror "$long_url"
expect_eq "a mirror's delta URL of 254 bytes: exit status" "$status" 0
expect_eq "a mirror's delta URL of 254 bytes: the lengths" "$(mirror_url_bytes "$work/long-mirror/server.ini")" \
  "247 252 254 "
accented=http://h.example/$(printf 'é%.0s' {1..111})a
run bash "$publish" "$release" 5 https://h.example "$work/accented-mirror" --mirror "$accented"
expect_eq "a mirror's package URL of 254 bytes: exit status" "$status" 0
expect_eq "a mirror's package URL of 254 bytes: the length" \
  "$(mirror_url_bytes "$work/accented-mirror/server.ini")" "254 "
refuse_publish "a mirror's delta URL of 255 bytes" "$new5" 5 https://h.example --from "4=$base4" \
  --mirror "${long_url}a"
refuse_publish "a mirror's package URL of 255 bytes" "$release" 5 https://h.example --mirror "${accented}a"

# Refusals of --mirror: nothing is written.
for url in "${bad_urls[@]}"; do
  refuse_publish "mirror [$url]" "$release" 5 https://h.example --mirror https://m.example --mirror "$url"
done
refuse_publish "--mirror without its value" "$release" 5 https://h.example --mirror
for pair in "https://h.example/t https://h.example/t" "https://h.example/t https://h.example/t/" \
  "https://h.example/t/ https://h.example/t"; do
  read -r base mirror <<<"$pair"
  refuse_publish "the mirror $mirror of BASE_URL $base" "$release" 5 "$base" --mirror https://m.example \
    --mirror "$mirror"
  refuse_publish "the mirror $mirror after $base" "$release" 5 https://h.example --mirror "$base" \
    --mirror https://m.example --mirror "$mirror"
done
refuse_publish "nine mirrors" "$release" 5 https://h.example "${eight[@]}" --mirror https://m9.example
refuse_publish "a good mirror, then a missing base" "$new5" 5 https://h.example --mirror https://m.example \
  --from "3=$work/missing"

if ((failures)); then
  echo "$failures failures; files kept in $work"
  exit 1
fi
rm -rf "$work"
echo "release scripts: every check passed"
