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
# copy, removal, pass, update, delta, resume, progress, journal, removal400, putback, rollout and
# wait (all of them by default). journal, removal400, putback and rollout time releases that
# publish.sh makes: the full update with its manifest, a release that drops 400 files, one whose
# application fails to start under [run] probation=, and rollout=0 against no update due.
# The progress part draws its window on an Xvfb of its own (packages xvfb and x11-utils), with
# the wineserver started anew on that display for its runs; the others run with no display.
# BENCH_ONLY=anybase (alone or among the others; it runs by default too) runs bench/anybase.py:
# updates from any release by the release's files, against today's deltas, a chain of them and
# the full package, a repair, a large file, nothing matching, and publish.sh's time, beside the
# publish.sh of BENCH_TODAY_REF (default: where this branch left main) for "today".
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
# anybase is a script of its own; the other parts are bench.py's.
only=${BENCH_ONLY:-}
anybase=
if [ -z "$only" ] || [[ ,$only, == *,anybase,* ]]; then
  anybase=1
fi
only=$(tr ',' '\n' <<<"$only" | grep -vx anybase | paste -sd, - || true)
if [ -z "${BENCH_ONLY:-}" ] || [ -n "$only" ]; then
  echo "bench: running (about 5 minutes)" >&2
  python3 "$root/bench/bench.py" --bin "$build/bin" --tools "$tools" --work "$work" \
    --runs "${BENCH_RUNS:-5}" --update-runs "${BENCH_UPDATE_RUNS:-3}" \
    ${BENCH_BASELINE:+--baseline "$BENCH_BASELINE"} ${only:+--only "$only"}
fi
if [ -n "$anybase" ]; then
  # "Today": the scripts of the commit where this branch left main, or BENCH_TODAY_REF.
  today_ref=${BENCH_TODAY_REF:-$(git -C "$root" merge-base HEAD main 2>/dev/null || echo HEAD)}
  today=$work-today
  rm -rf "$today" && mkdir -p "$today"
  git -C "$root" archive "$today_ref" | tar -x -C "$today"
  echo "bench: running anybase (about 20 minutes), today's publish.sh from $today_ref" >&2
  python3 "$root/bench/anybase.py" --bin "$build/bin" --tools "$tools" --work "$work" \
    --runs "${BENCH_UPDATE_RUNS:-3}" --today-scripts "$today/scripts" \
    ${BENCH_BASELINE:+--baseline "$BENCH_BASELINE"}
  rm -rf "$today"
fi
