#!/usr/bin/env bash
# Signing of update releases with an ECDSA P-256 key, for those who publish them.
#   sign-package.sh --new-key KEY.pem           makes a new key (keep it off the update server),
#                                               prints where it went and client.ini's pubkey= line
#   sign-package.sh --public KEY.pem            prints the pubkey= line for client.ini's [upgrade]
#   sign-package.sh KEY.pem PACKAGE VERSION     prints server.ini's [upgrade] lines but url=
#   sign-package.sh --delta KEY.pem DELTA BASE_VERSION VERSION
#                                               prints its [delta.BASE_VERSION] lines but url=
#   sign-package.sh --manifest KEY.pem MANIFEST VERSION
#                                               prints its [files] lines but url=
#   sign-package.sh --handover OLD_KEY.pem NEW_PUBHEX
#                                               prints the lines of a [key.N] section: OLD_KEY
#                                               hands the updaters over to the key NEW_PUBHEX
# The [upgrade] lines: ver=, length=, sha256= and signature= (the signed release statement,
# which binds the version to the package's bytes), and sig= (the package alone, for updaters
# that predate the statement). The delta lines: from=, ver=, length=, sha256= and signature=
# (the signed delta statement, which binds both versions to the delta's bytes; its own first
# line, so that no delta statement passes for a release statement, nor the other way round).
# BASE_VERSION must be below VERSION. The manifest lines: ver=, length=, sha256= and
# signature= (the signed manifest statement, which binds the release's version to the bytes of
# its manifest, the list of its files by which the updaters fetch only those they lack; its own
# first line). The handover lines: old= (OLD_KEY's public key), new=
# (NEW_PUBHEX, 128 hexadecimal digits of a P-256 point, or pubkey=HEX; lowercase) and
# signature= (OLD_KEY's, over a statement of a first line of its own and the two keys).
# Exit status 2 when refused.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
. "$(cd "$(dirname "$0")" && pwd)/release-lib.sh"

usage() {
  refuse "usage: sign-package.sh --new-key KEY.pem | --public KEY.pem | KEY.pem PACKAGE VERSION" \
    "| --delta KEY.pem DELTA BASE_VERSION VERSION | --manifest KEY.pem MANIFEST VERSION" \
    "| --handover OLD_KEY.pem NEW_PUBHEX"
}

# Refuses a key file that is not a readable ECDSA P-256 private key.
check_key() {
  [ -f "$1" ] && [ -r "$1" ] || refuse "cannot read the key $1"
  openssl ec -in "$1" -noout -text 2>/dev/null </dev/null | grep -q 'ASN1 OID: prime256v1' ||
    refuse "$1 is not an ECDSA P-256 private key"
}

# A DER ECDSA signature on standard input as r then s, 32 bytes each, in lowercase hexadecimal.
signature_hex() {
  local hex
  hex=$(openssl asn1parse -inform DER | sed -n 's/.*INTEGER *://p' |
    while read -r n; do printf '%064s' "$n" | tr ' ' 0; done | tr 'A-F' 'a-f')
  if [[ ! $hex =~ ^[0-9a-f]{128}$ ]]; then
    echo "$(basename "$0"): openssl gave no P-256 signature" >&2
    exit 1
  fi
  echo "$hex"
}

# Refuses $2 unless it is a version as the updater reads one; $1 names it.
check_version() {
  is_strict_version "$2" || refuse "$1 must be a decimal signed 32-bit number" \
    "without '+', blanks or leading zeros: $(printf %q "$2")"
}

# Refuses a key ($1) or a file to sign ($2) that cannot be used; the file's length and SHA-256
# in $length and $sha256.
check_package() {
  check_key "$1"
  [ -f "$2" ] && [ -r "$2" ] || refuse "cannot read the package $2"
  length=$(stat -L -c %s -- "$2")
  ((length >= 1 && length <= 2 ** 53)) ||
    refuse "a package holds 1 to 2^53 bytes; $2 holds $length"
  sha256=$(openssl dgst -sha256 -r "$2" | cut -c1-64)
}

# The signature by key $1 of standard input, as signature_hex prints it.
sign_input() {
  openssl dgst -sha256 -sign "$1" | signature_hex
}

# The public key of key $1 as client.ini holds it: 128 lowercase hexadecimal digits, x then y.
public_hex() {
  # The DER public key ends in the uncompressed point: 04, x, y.
  openssl ec -in "$1" -pubout -outform DER -conv_form uncompressed 2>/dev/null </dev/null |
    tail -c 64 | od -An -v -tx1 | tr -d ' \n'
}

# The signature by key $1 of the statement "updater.exe signed $2, format 1" and then the
# lines $3... (LF after each): the first line tells a release's statement from a delta's and
# from a key handover's.
sign_statement() {
  local key=$1 kind=$2
  shift 2
  printf '%s\n' "updater.exe signed $kind, format 1" "$@" | sign_input "$key"
}

case "${1:-}" in
  --new-key)
    (($# == 2)) || usage
    [ ! -e "$2" ] && [ ! -L "$2" ] || refuse "$2 exists; a new key never replaces a file"
    # noclobber: a file that appears meanwhile is not replaced either.
    if ! (umask 077 && set -C &&
      openssl ecparam -name prime256v1 -genkey -noout >"$2" </dev/null); then
      echo "$(basename "$0"): no key made" >&2
      exit 1
    fi
    echo "new key: $(cd "$(dirname "$2")" && pwd -P)/$(basename "$2") (only its owner may read it;" \
      "keep it off the update server)"
    echo "client.ini's [upgrade] section takes this line, its public key (--public prints it again):"
    echo "pubkey=$(public_hex "$2")"
    ;;
  --public)
    (($# == 2)) || usage
    check_key "$2"
    echo "pubkey=$(public_hex "$2")"
    ;;
  --handover)
    (($# == 3)) || usage
    check_key "$2"
    new=${3#pubkey=}
    problem=$(p256_problem "$new")
    [ -z "$problem" ] || refuse "NEW_PUBHEX is no usable key, $problem"
    old=$(public_hex "$2")
    new=${new,,}
    [ "$new" != "$old" ] || refuse "NEW_PUBHEX is the key of $2 itself"
    statement=$(sign_statement "$2" "key handover" "old=$old" "new=$new")
    printf 'old=%s\nnew=%s\nsignature=%s\n' "$old" "$new" "$statement"
    ;;
  --delta)
    (($# == 5)) || usage
    key=$2 delta=$3 from=$4 version=$5
    check_version BASE_VERSION "$from"
    check_version VERSION "$version"
    from=$(canonical_version "$from")
    version=$(canonical_version "$version")
    # A delta only ever leads up from an older release.
    ((from < version)) || refuse "BASE_VERSION $from is not below VERSION $version"
    check_package "$key" "$delta"
    statement=$(sign_statement "$key" delta "from=$from" "ver=$version" "length=$length" \
      "sha256=$sha256")
    printf 'from=%s\nver=%s\nlength=%s\nsha256=%s\nsignature=%s\n' \
      "$from" "$version" "$length" "$sha256" "$statement"
    ;;
  --manifest)
    (($# == 4)) || usage
    key=$2 manifest=$3 version=$4
    check_version VERSION "$version"
    check_package "$key" "$manifest"
    version=$(canonical_version "$version")
    statement=$(sign_statement "$key" manifest "ver=$version" "length=$length" "sha256=$sha256")
    printf 'ver=%s\nlength=%s\nsha256=%s\nsignature=%s\n' "$version" "$length" "$sha256" "$statement"
    ;;
  -*|"")
    usage
    ;;
  *)
    (($# == 3)) || usage
    key=$1 package=$2 version=$3
    check_version VERSION "$version"
    check_package "$key" "$package"
    version=$(canonical_version "$version")
    statement=$(sign_statement "$key" release "ver=$version" "length=$length" "sha256=$sha256")
    package_only=$(sign_input "$key" <"$package")
    printf 'ver=%s\nlength=%s\nsha256=%s\nsignature=%s\nsig=%s\n' \
      "$version" "$length" "$sha256" "$statement" "$package_only"
    ;;
esac
