#!/usr/bin/env bash
# Times the updater against the tools users know, and the releases publish.sh makes against
# one another and against an earlier build, part by part (bench/parts/<part>.py), and prints one
# table with the date, the machine, its load and the command; see docs/benchmarks.md.
# Not a test of speed: nothing judges a duration. But every run of every part is checked for
# what the part claims to time (the log's lines, the version, the files on disk, the
# application's start, what the server saw), and a run that did not do it stops the benchmark
# with exit status 1 and the reason; CI runs every part once that way (BENCH_RUNS=1
# BENCH_UPDATE_RUNS=1 BENCH_FILES=1000, CTest's bench_parts). Figures are only worth quoting with
# the load they were made under.
#   bench.sh [--help]
# Settings, from the environment:
#   BENCH_ONLY=PART[,PART...]  only these parts, of the list below (all of them by default)
#   BENCH_RUNS=N               runs per figure of the short parts (default 5; pass, rollout,
#                              reports and selfcheck's runs with no update due take 2 x N,
#                              channels 4 x N, wait at least 5)
#   BENCH_UPDATE_RUNS=N        runs per figure of the parts that install a release or wait out
#                              a bound: update, delta, resume, progress, journal, removal400,
#                              putback, putbackgroup, check, selfcheck, keptstart (default 3)
#   BENCH_BASELINE=PATH        another build's updater.exe (an earlier commit's), timed side by
#                              side with this one in pass, update and journal
#   BENCH_FILES=N              files in the release tree (default 4000: 295 MB in 300 folders;
#                              the folders scale with the files)
#   BENCH_DISPLAYS=N[-M]       the X display numbers that progress's Xvfb may take (by default
#                              one that Xvfb finds free)
#   BENCH_BIN=FOLDER           the programs of this bin folder of a build that holds the bench
#                              programs (a build with the tests does) instead of building anew
#   BENCH_WORK=FOLDER          the scratch folder (default BUILD_DIR/bench-work), removed when
#                              the benchmark passes, kept when a part stopped it
#   BUILD_DIR, WINEPREFIX      the build folder (default ./build; with BENCH_BIN, the folder
#                              above it) and the Wine prefix (default BUILD_DIR/wineprefix)
# The progress part draws its window on an Xvfb of its own (packages xvfb and x11-utils), with
# the wineserver started anew on that display for its runs; the others run with no display.
# The reports part starts an nginx of its own on loopback (package nginx), the cdn part a Varnish
# in front of an nginx (packages varnish, nginx).
# Parts, in the order they run:
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in
    -h | --help)
      sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"
      # The parts, in their order, each with its module's one-line summary.
      for part in $(sed -n '/^PARTS = (/,/)/p' "$root/bench/parts/__init__.py" | grep -oE '"[a-z0-9]+"' | tr -d '"'); do
        printf '  %-13s %s\n' "$part" "$(sed -n 's/^SUMMARY = "\(.*\)"$/\1/p' "$root/bench/parts/$part.py")"
      done
      exit 0
      ;;
  esac
done
(($# == 0)) || { echo "bench.sh takes no arguments (its settings come from the environment; see --help)" >&2; exit 2; }

# The command as the report names it: the settings given, then the script.
command="bash scripts/bench.sh"
for setting in BENCH_BIN BENCH_FILES BENCH_DISPLAYS BENCH_BASELINE BENCH_UPDATE_RUNS BENCH_RUNS BENCH_ONLY; do
  [ -z "${!setting:-}" ] || command="$setting=${!setting} $command"
done

bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
if [ -n "${BENCH_BIN:-}" ]; then
  bin=$(cd "$BENCH_BIN" && pwd)
  export BUILD_DIR=${BUILD_DIR:-$(dirname "$bin")}
  for program in updater.exe updater.exe.debug Tallowmere.exe Quenbrook.exe bench_copy.exe \
    bench_delete.exe bench_update.exe bench_wait.exe; do
    [ -f "$bin/$program" ] || { echo "bench: BENCH_BIN=$BENCH_BIN holds no $program" >&2; exit 1; }
  done
else
  build=${BUILD_DIR:-$root/build}
  mkdir -p "$build"
  echo "bench: building the benchmark programs (log: $build/bench-build.log)" >&2
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DUPDATER_TOOLS_DIR="$tools" -DUPDATER_BENCH=ON >"$build/bench-build.log"
  cmake --build "$build" -j"$(nproc)" --target updater Tallowmere Quenbrook \
    bench_copy bench_delete bench_update bench_wait >>"$build/bench-build.log" 2>&1 ||
    { tail -n 30 "$build/bench-build.log"; exit 1; }
  bin=$build/bin
fi
. "$root/scripts/wine-env.sh"

work=${BENCH_WORK:-$build/bench-work}
mkdir -p "$work"
wine_up
finish() {
  local status=$?
  wine_down
  if ((status == 0)); then
    rm -rf "$work"
  else
    echo "bench: what the runs left is kept in $work" >&2
  fi
}
trap finish EXIT
echo "bench: running" >&2
python3 "$root/bench/bench.py" --bin "$bin" --tools "$tools" --work "$work" \
  --runs "${BENCH_RUNS:-5}" --update-runs "${BENCH_UPDATE_RUNS:-3}" --files "${BENCH_FILES:-4000}" \
  ${BENCH_BASELINE:+--baseline "$BENCH_BASELINE"} ${BENCH_ONLY:+--only "$BENCH_ONLY"} \
  ${BENCH_DISPLAYS:+--displays "$BENCH_DISPLAYS"} --command "$command"
