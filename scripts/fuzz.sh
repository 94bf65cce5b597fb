#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz natively with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over a working copy of its seed corpus, together
# with its kept regression inputs (and its dictionary, TARGET.dict, where there is one).
#
#   scripts/fuzz.sh [--runs N | --time SECONDS] [TARGET...]
#
# --runs N       executions per target (default 20000, a short run)
# --time SECONDS fuzzing time per target
# TARGET         only these targets (default: every tests/fuzz/*.cpp)
#
# Builds into $FUZZ_BUILD_DIR (default build-fuzz/ in the source tree), where the working
# corpora grow from run to run. Exits non-zero when any target finds an input that breaks a
# property, crashes or trips a sanitizer; the input is left in build-fuzz/findings/TARGET/.
# --help (or -h) prints this text, and does nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}

usage() {
  echo "usage: $0 [--runs N | --time SECONDS] [TARGET...]" >&2
  exit 2
}

limit=(-runs=20000)
limit_text="20000 runs"
targets=()
while (($#)); do
  case "$1" in
    --runs)
      [[ ${2:-} =~ ^[0-9]+$ ]] || usage
      limit=(-runs="$2"); limit_text="$2 runs"; shift 2 ;;
    --time)
      [[ ${2:-} =~ ^[0-9]+$ && $2 -gt 0 ]] || usage
      limit=(-max_total_time="$2"); limit_text="$2 s"; shift 2 ;;
    -h|--help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
  esac
done

if ((${#targets[@]} == 0)); then
  for source in "$root"/tests/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi
for target in "${targets[@]}"; do
  [[ -f $root/tests/fuzz/$target.cpp ]] || { echo "fuzz: no target $target" >&2; exit 2; }
done

command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (scripts/bootstrap.sh installs it)" >&2; exit 1; }
command -v make >/dev/null || { echo "fuzz: make not found" >&2; exit 1; }
[[ $root != *[[:space:]]* && $build != *[[:space:]]* ]] ||
  { echo "fuzz: the source and build paths must hold no blanks" >&2; exit 1; }

mkdir -p "$build"
# Several builds of the Windows side may run the short fuzz at the same time; they share
# this folder, so one waits for the other.
exec 9>"$build/.lock"
flock 9

# The pure text code that is fuzzed: it compiles natively, with no Windows headers.
product=(settings/path_text settings/url_text settings/own_names platform/file_name process/name_match fetch/fetch_text
  app/update_text release/release_text install/journal_text install/manifest_text network/proxy_text
  settings/profile_text settings/run_settings settings/check_settings publish/release_ini_check
  report/report_text)

flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined"
flags+=" -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS -Wall -Wextra -I$root"

makefile=$build/Makefile.new
{
  echo "CXX := $cxx"
  echo "FLAGS := $flags"
  echo "PRODUCT := ${product[*]/#/obj/}"
  echo "PRODUCT := \$(PRODUCT:%=%.o)"
  echo "obj/%.o: $root/%.cpp"
  printf '\t@mkdir -p $(@D)\n\t$(CXX) $(FLAGS) -MMD -MP -c $< -o $@\n'
  echo "bin/%: obj/tests/fuzz/%.o \$(PRODUCT)"
  printf '\t@mkdir -p $(@D)\n\t$(CXX) $(FLAGS) $^ -o $@\n'
  echo ".SECONDARY:"
  echo "-include \$(shell find obj -name '*.d' 2>/dev/null)"
} >"$makefile"
# Other compiler or flags: nothing built before counts.
if ! cmp -s "$makefile" "$build/Makefile"; then
  rm -rf "$build/obj" "$build/bin"
  mv "$makefile" "$build/Makefile"
else
  rm -f "$makefile"
fi
echo "fuzz: building ${#targets[@]} targets in $build"
make -s -C "$build" -j"$(nproc)" "${targets[@]/#/bin/}"

failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  cp -n "$root/tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  inputs=("$corpus")
  regressions=$root/tests/fuzz/regressions/$target
  [[ -d $regressions ]] && inputs+=("$regressions")
  options=()
  dictionary=$root/tests/fuzz/$target.dict
  [[ -f $dictionary ]] && options+=(-dict="$dictionary")

  status=0
  "$build/bin/$target" "${limit[@]}" -max_len=1024 -timeout=10 -use_value_profile=1 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 </dev/null ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  size=$(find "$corpus" -type f | wc -l)
  if ((status == 0)); then
    echo "fuzz: $target: ${runs:-?} executions ($limit_text), corpus $size inputs, no finding"
  else
    failed+=("$target")
    echo "fuzz: $target: FINDING after ${runs:-?} executions (exit $status); log $log"
    grep -E 'property violated|ERROR: |runtime error|SUMMARY|Test unit written' "$log" | head -n 20 | sed 's/^/  /'
    echo "  reproduce: $build/bin/$target <input>; keep the input in tests/fuzz/regressions/$target/"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
