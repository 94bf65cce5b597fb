#!/usr/bin/env bash
# Installs what building and testing the updater needs on a Debian 12 machine: the mingw-w64
# cross compilers, Wine, CMake, GoogleTest sources, the host's C++ compiler (publish.sh builds
# its check of a release's client.ini with it), the clang fuzzing runtime, openssl (package
# signatures, the HTTPS test's certificate), a virtual X server with the X tools that find
# a window and take its picture (the progress window's test and picture), and the real servers
# that the network tests start on loopback with configurations of their own: nginx (the
# origin), squid (a forward proxy) and Varnish (a caching reverse proxy). Their packages'
# own services are not needed; a machine that starts them on install serves nothing the tests
# use (the tests pick free ports).
# Idempotent: when everything is present it only checks and returns.
#   bootstrap.sh
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done

packages=(
  cmake make g++ g++-mingw-w64-x86-64 mingw-w64 wine64 wine googletest python3
  clang libclang-rt-14-dev dpkg-dev openssl
  xvfb x11-utils x11-apps
  nginx squid varnish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm fetches 7-Zip's console build (scripts/fetch-tools.sh); machines of this kind bring
# Node.js with npm, others get Debian's.
if ! command -v npm >/dev/null; then
  echo "bootstrap: installing npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

for tool in npm c++ x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix wine wineserver cmake; do
  command -v "$tool" >/dev/null || { echo "bootstrap: $tool not found after install" >&2; exit 1; }
done
