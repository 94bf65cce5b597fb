#!/usr/bin/env bash
# The whole test run from nothing: installs what is missing, fetches the real tools, builds,
# and runs every test under Wine. Exits non-zero when a test fails or none ran.
#   test.sh [ctest options, such as -R kill_test or --repeat until-fail:3]
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
bash "$root/scripts/build.sh" "$tools"
. "$root/scripts/wine-env.sh"

wine_up
trap wine_down EXIT
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error "$@") </dev/null || status=$?
exit $status
