#!/usr/bin/env bash
# Signing of update packages with an ECDSA P-256 key, for those who publish releases.
#   sign-package.sh --new-key KEY.pem         makes a key (keep it off the update server)
#   sign-package.sh --public KEY.pem          prints the line for client.ini's [upgrade]
#   sign-package.sh KEY.pem PACKAGE           prints the line for server.ini's [upgrade]
set -euo pipefail

hex_pair() {  # DER ECDSA signature on stdin -> r then s, 32 bytes each, in hexadecimal
  openssl asn1parse -inform DER | sed -n 's/.*INTEGER *://p' |
    while read -r n; do printf '%064s' "$n" | tr ' ' 0; done | tr 'A-F' 'a-f'
  echo
}

case "${1:-}" in
  --new-key)
    openssl ecparam -name prime256v1 -genkey -noout -out "${2:?KEY.pem}"
    ;;
  --public)
    key=$(openssl ec -in "${2:?KEY.pem}" -pubout -outform DER 2>/dev/null | tail -c 64 | od -An -v -tx1 | tr -d ' \n')
    echo "pubkey=$key"
    ;;
  -*|"")
    sed -n '2,5p' "$0"; exit 2
    ;;
  *)
    echo "sig=$(openssl dgst -sha256 -sign "$1" "${2:?PACKAGE}" | hex_pair)"
    ;;
esac
