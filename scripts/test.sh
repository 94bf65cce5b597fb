#!/usr/bin/env bash
# The whole test run from nothing: installs what is missing, fetches the real tools, builds,
# and runs every test under Wine. Exits non-zero when a test fails or none ran.
set -euo pipefail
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
