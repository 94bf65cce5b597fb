#!/usr/bin/env bash
# Times an update pass and an installation against the tools users know (xcopy, rmdir, cp,
# rm, curl.exe alone), an update by a delta against one by the full package, and the full
# update with its progress window against the same without it, and prints one table; see
# "Benchmarks" in README.md. Not a test: it asserts nothing about durations. A few minutes on
# 2 cores; figures are only worth quoting on an otherwise idle machine.
#   bench.sh
# BENCH_RUNS (default 5) sets the runs per figure, BENCH_UPDATE_RUNS (default 3) those of the
# full update, of the delta, of the resumed download, of the progress window, of the journal,
# of the removal of 400 files and of the put-back (the rollout part takes 2 x BENCH_RUNS).
# BENCH_BASELINE=PATH times another build's updater.exe (an earlier commit's) side by side with
# this one (in pass, update and journal). BENCH_ONLY=PART[,PART...] runs only those parts of
# copy, removal, pass, update, delta, resume, progress, journal, removal400, putback, rollout,
# wait and cdn (all of them by default). cdn (bench/cdn.py) is a fleet through a real cache:
# Varnish in front of nginx, BENCH_CDN_FLEET program folders (default 50), a package of
# BENCH_CDN_MB megabytes (default 64), server.ini kept BENCH_CDN_TTL seconds (default 10). journal, removal400, putback and rollout time releases that
# publish.sh makes: the full update with its manifest, a release that drops 400 files, one whose
# application fails to start under [run] probation=, and rollout=0 against no update due.
# The progress part draws its window on an Xvfb of its own (packages xvfb and x11-utils), with
# the wineserver started anew on that display for its runs; the others run with no display.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"
echo "bench: building the benchmark programs (log: $build/bench-build.log)" >&2
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_TOOLS_DIR="$tools" -DUPDATER_BENCH=ON >"$build/bench-build.log"
cmake --build "$build" -j"$(nproc)" --target updater Tallowmere Quenbrook \
  bench_copy bench_delete bench_update bench_wait >>"$build/bench-build.log" 2>&1 ||
  { tail -n 30 "$build/bench-build.log"; exit 1; }
. "$root/scripts/wine-env.sh"

work=${BENCH_WORK:-$build/bench-work}
wine_up
trap 'wine_down; rm -rf "$work"' EXIT
# The cdn part is a script of its own; the others are bench.py's.
only=${BENCH_ONLY-}
cdn=yes
if [ -n "$only" ]; then
  case ",$only," in *,cdn,*) ;; *) cdn=no ;; esac
  only=$(echo ",$only," | sed 's/,cdn,/,/g; s/^,//; s/,$//')
fi
if [ -z "${BENCH_ONLY-}" ] || [ -n "$only" ]; then
  echo "bench: running (about 5 minutes)" >&2
  python3 "$root/bench/bench.py" --bin "$build/bin" --tools "$tools" --work "$work" \
    --runs "${BENCH_RUNS:-5}" --update-runs "${BENCH_UPDATE_RUNS:-3}" \
    ${BENCH_BASELINE:+--baseline "$BENCH_BASELINE"} ${only:+--only "$only"}
fi
if [ "$cdn" = yes ]; then
  echo "bench: the fleet through a cache (a few minutes)" >&2
  python3 "$root/bench/cdn.py" --bin "$build/bin" --tools "$tools" --work "$work" \
    --fleet "${BENCH_CDN_FLEET:-50}" --megabytes "${BENCH_CDN_MB:-64}" --ttl "${BENCH_CDN_TTL:-10}"
fi
