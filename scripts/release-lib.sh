# Sourced by sign-package.sh and publish.sh: refusals and the strict reading of a version.

# Its arguments as one line on standard error, exit status 2.
refuse() {
  echo "$(basename "$0"): $*" >&2
  exit 2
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
