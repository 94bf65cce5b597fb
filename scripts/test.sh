#!/usr/bin/env bash
# The whole test run from nothing: installs what is missing, fetches the real tools, builds,
# and runs every test under Wine. Exits non-zero when a test fails or none ran.
#   test.sh [ctest options, such as -R kill_test or --repeat until-fail:3]
# The tests run side by side, each in a Wine prefix of its own (scripts/own-prefix.sh):
# TEST_JOBS of them at once (default: 4 per core, since they mostly wait on processes, polls
# and slow servers). Those that need the machine to themselves say so (RUN_SERIAL).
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

# A template prefix of this run's own, then one copy of it per test.
rm -rf "$template"
wine_template
# A test that its time limit ended leaves its prefix's wineserver: each is stopped at the end.
stop_servers() {
  local prefix
  for prefix in "$build"/prefixes/*/; do
    if [ -d "$prefix" ]; then WINEPREFIX=${prefix%/} wine_down; fi
  done
}
trap stop_servers EXIT
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j"${TEST_JOBS:-$((4 * $(nproc)))}" \
  "$@") </dev/null || status=$?
exit $status
