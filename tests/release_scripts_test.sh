#!/usr/bin/env bash
# scripts/sign-package.sh and scripts/publish.sh as those who ship use them: their refusals,
# their exact output, a package that the real 7za.exe unpacks into the release folder again,
# and fresh openssl keys and signatures that Windows' own cryptography accepts under Wine
# (release_verify.exe), while a changed package or version is refused there.
#   release_scripts_test.sh RELEASE_VERIFY_EXE TOOLS_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
verify_exe=${1:?release_verify.exe}
tools=${2:?folder of 7za.exe}
. "$root/scripts/wine-env.sh"
sign=$root/scripts/sign-package.sh
publish=$root/scripts/publish.sh

work=$(mktemp -d)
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
value_of() {  # NAME TEXT: the value of the NAME= line
  sed -n "s/^$1=//p" <<<"$2" | tr -d '\r'
}

# --- sign-package.sh: keys -------------------------------------------------------------------
key=$work/release.pem
run bash "$sign" --new-key "$key"
expect_eq "--new-key: exit status" "$status" 0
expect_eq "--new-key: file mode" "$(stat -c %a "$key")" 600
openssl ec -in "$key" -noout -text 2>/dev/null | grep -q 'ASN1 OID: prime256v1' || fail "--new-key: no P-256 key"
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

out_dir=$work/out
run bash "$publish" "$release" 5 https://cdn.example.com/tallowmere/ "$out_dir"
expect_eq "publish: exit status" "$status" 0
expect_eq "publish: what to upload where" "$out" "release 5, unsigned, ready to upload:
1. $out_dir/release-5.zip
   to https://cdn.example.com/tallowmere/release-5.zip
2. then $out_dir/server.ini
   to https://updates.example.com/tallowmere/server.ini"
expect_eq "publish: server.ini" "$(od -An -c "$out_dir/server.ini" | tr -s ' \n' ' ')" \
  "$(printf '[upgrade]\r\nver=5\r\nurl=https://cdn.example.com/tallowmere/release-5.zip\r\n' |
    od -An -c | tr -s ' \n' ' ')"
expect_eq "publish: zip entries" "$(python3 -c '
import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    kind = "folder" if entry.is_dir() else "deflated" if entry.compress_type == zipfile.ZIP_DEFLATED else "other"
    print(entry.filename, kind, "utf-8" if entry.flag_bits & 0x800 else "ascii")' "$out_dir/release-5.zip")" \
  "Tallowmere.exe deflated ascii
client.ini deflated ascii
readme.txt deflated ascii
App 日本/ folder utf-8
App 日本/名前.txt deflated utf-8
levels/ folder ascii
levels/caves.map deflated ascii
levels/server.ini deflated ascii
saves/ folder ascii"

# The real 7za.exe unpacks the package into the release folder as it was.
run_windows "$tools/7za.exe" x -o"$(windows_path "$work/unpacked")" -y "$(windows_path "$out_dir/release-5.zip")"
expect_eq "7za.exe: exit status" "$status" 0
diff -r "$release" "$work/unpacked" >/dev/null || fail "7za.exe: the unpacked package differs from the release folder"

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
  "[upgrade] ver url length sha256 signature sig "
expect_eq "publish signed: CR LF line ends" "$(grep -c $'\r$' "$signed_dir/server.ini")" 7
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
bash "$sign" --new-key "$other_key"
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
for transient in server.INI tEMP UPDATER.LOG updater.exe.OLD Updater.Exe.New UPDATER.DOWNLOAD \
  updater.download.zip Updater.Download.7Z updater.download.list Updater.Backup \
  updater.backup.DONE; do
  cp -r "$release" "$work/with-transient"
  if [ "$transient" = tEMP ] || [ "$transient" = Updater.Backup ]; then mkdir "$work/with-transient/$transient"; else echo x >"$work/with-transient/$transient"; fi
  refuse_publish "the working file $transient" "$work/with-transient" 5 https://h.example
  rm -rf "$work/with-transient"
done
for version in "" 05 +5 "5 " 2147483648 five; do
  refuse_publish "version [$version]" "$release" "$version" https://h.example
done
for url in ftp://h.example/t http//h.example HTTP://h.example http:// https:///t \
  "http://h.example/a b" 'http://h.example/a"b' $'http://h.example/\t' "http://h.example/$(printf 'a%.0s' {1..240})"; do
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
# DIR NAME TEXT: a copy of the release folder whose client.ini, under NAME, holds TEXT (printf %b).
release_with_ini() {
  rm -rf "$1"
  cp -r "$release" "$1"
  rm "$1/client.ini"
  printf '%b' "$3" >"$1/$2"
}
# NAME CLIENT_INI_TEXT [OPTIONS...]: refused, without a key and with one, unless OPTIONS.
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
  openssl_verifies "$key" "$(value_of signature "$(cat "$work/accepted/server.ini" 2>/dev/null)")" \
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
accept_ini "a pubkey outside [upgrade]" client.ini "[air]\r\npubkey=$off_curve_pubkey\r\n"
accept_ini "--rotate-to the y = 1 point" Client.ini "[upgrade]\r\npubkey=${small_y_pubkey^^}\r\n" \
  --rotate-to "pubkey=$small_y_pubkey"
accept_ini "--rotate-to a fresh key" client.ini "[upgrade]\r\nver=5\r\npubkey=$other_hex\r\n" \
  --rotate-to "$other_hex" --pubkey "$pubkey_line"
# An updater that holds the old key takes the release that hands it the new one.
check_release "a release that rotates the key" "$work/client.ini" "$work/accepted/server.ini" \
  "$work/accepted/release-5.zip" 0 "key: usable statement: read signature: good package: matches sig: good "

if ((failures)); then
  echo "$failures failures; files kept in $work"
  exit 1
fi
rm -rf "$work"
echo "release scripts: every check passed"
