# Sourced by sign-package.sh and publish.sh: refusals, the strict reading of a version, and the
# check of a public key.
#   . scripts/release-lib.sh     (defines refuse, is_strict_version, canonical_version and
#                                 p256_problem)

# Run rather than sourced: with --help (or -h) the text above, and nothing else.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1:-} in
    -h | --help) sed -n '1,/^$/{s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "usage: . scripts/release-lib.sh (it is sourced, not run)" >&2; exit 2 ;;
  esac
fi

# Its arguments as one line on standard error, exit status 2.
refuse() {
  echo "$(basename "$0"): $*" >&2
  exit 2
}

# The names that no release folder may hold at its top, one a line, from the table the updater is
# built with (settings/own_names.h, one UPDATER_OWN_NAME line each): its Reserved and Package
# names, and each ReservedPrefix name followed by '*', which stands for any text.
reserved_names() {
  sed -n 's/^ *UPDATER_OWN_NAME([A-Za-z0-9]*, L"\([^"]*\)", \(Reserved\|ReservedPrefix\|Package\)).*/\1 \2/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../settings/own_names.h" |
    while read -r name use; do
      if [ "$use" = ReservedPrefix ]; then echo "$name*"; else echo "$name"; fi
    done
}

# Whether $1 is a version as the updater reads one: -?(0|[1-9][0-9]*) within the signed 32-bit
# range, nothing else.
is_strict_version() {
  [[ $1 =~ ^-?(0|[1-9][0-9]{0,9})$ ]] || return 1
  local value=$((10#${1#-}))
  [[ $1 == -* ]] && value=$((-value))
  ((value >= -2147483648 && value <= 2147483647))
}

# $1 canonical (the updater reads "-0" as 0).
canonical_version() {
  local value=$((10#${1#-}))
  [[ $1 == -* ]] && value=$((-value))
  echo "$value"
}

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
