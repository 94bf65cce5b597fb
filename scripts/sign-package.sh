#!/usr/bin/env bash
# Signing of update releases with an ECDSA P-256 key, for those who publish them.
#   sign-package.sh --new-key KEY.pem           makes a new key (keep it off the update server)
#   sign-package.sh --public KEY.pem            prints the pubkey= line for client.ini's [upgrade]
#   sign-package.sh KEY.pem PACKAGE VERSION     prints server.ini's [upgrade] lines but url=
# The server.ini lines: ver=, length=, sha256= and signature= (the signed release statement,
# which binds the version to the package's bytes), and sig= (the package alone, for updaters
# that predate the statement). Exit status 2 when refused.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/release-lib.sh"

usage() {
  refuse "usage: sign-package.sh --new-key KEY.pem | --public KEY.pem | KEY.pem PACKAGE VERSION"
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
    ;;
  --public)
    (($# == 2)) || usage
    check_key "$2"
    # The DER public key ends in the uncompressed point: 04, x, y.
    key=$(openssl ec -in "$2" -pubout -outform DER -conv_form uncompressed 2>/dev/null </dev/null |
      tail -c 64 | od -An -v -tx1 | tr -d ' \n')
    echo "pubkey=$key"
    ;;
  -*|"")
    usage
    ;;
  *)
    (($# == 3)) || usage
    key=$1 package=$2 version=$3
    is_strict_version "$version" || refuse "VERSION must be a decimal signed 32-bit number" \
      "without '+', blanks or leading zeros: $(printf %q "$version")"
    check_key "$key"
    [ -f "$package" ] && [ -r "$package" ] || refuse "cannot read the package $package"
    length=$(stat -L -c %s -- "$package")
    ((length >= 1 && length <= 2 ** 53)) ||
      refuse "a package holds 1 to 2^53 bytes; $package holds $length"
    sha256=$(openssl dgst -sha256 -r "$package" | cut -c1-64)
    version=$(canonical_version "$version")
    statement=$(printf 'updater.exe signed release, format 1\nver=%s\nlength=%s\nsha256=%s\n' \
      "$version" "$length" "$sha256" | openssl dgst -sha256 -sign "$key" | signature_hex)
    package_only=$(openssl dgst -sha256 -sign "$key" "$package" | signature_hex)
    printf 'ver=%s\nlength=%s\nsha256=%s\nsignature=%s\nsig=%s\n' \
      "$version" "$length" "$sha256" "$statement" "$package_only"
    ;;
esac
