#!/usr/bin/env bash
# Runs one test in a Wine prefix of its own, as CTest does for every test: a copy of the build's
# template prefix with a wineserver of its own, started (and warmed) before the test and stopped
# after it, with every program of the prefix. Tests that run at the same time then share no
# Windows names: no mutex, no registry, no machine identity, no process list.
#   own-prefix.sh BUILD_DIR NAME COMMAND [ARGUMENT...]
# The prefix is BUILD_DIR/prefixes/NAME (WINEPREFIX for the command); it is removed when the
# command succeeds and kept for a look when it fails. Exits with the command's status.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
case ${1:-} in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
(($# >= 3)) || { echo "usage: own-prefix.sh BUILD_DIR NAME COMMAND [ARGUMENT...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$1
name=$2
shift 2
unset WINEPREFIX
. "$root/scripts/wine-env.sh"
wine_template

export WINEPREFIX=$build/prefixes/$name
# A server left behind by an earlier run of this test that its time limit ended.
wine_down
rm -rf "$WINEPREFIX"
mkdir -p "$build/prefixes"
wine_clone "$WINEPREFIX"
wine_up
trap wine_down EXIT

status=0
"$@" || status=$?
wine_down
trap - EXIT
if ((status == 0)); then
  rm -rf "$WINEPREFIX"
else
  echo "own-prefix: $name's Wine prefix is kept: $WINEPREFIX (C: is its drive_c)"
fi
exit "$status"
