#!/usr/bin/env bash
# Every script in scripts/ answers --help (and -h) with its usage and does nothing else: exit
# status 0 within a second of processor time (the clock's time depends on the machine's load),
# the usage on standard output and nothing on standard error, a
# synopsis (the lines that begin with the script's name) that names every option the script's
# own parser takes, no folder made (build, tools cache, fuzz build, distribution) and no
# program started (each program that does the scripts' work is a stand-in here that records
# its start).
#   scripts_help_test.sh
set -uo pipefail
TIMEFORMAT='%3U %3S'
root=$(cd "$(dirname "$0")/.." && pwd)
python=$(command -v python3)

work=$(mktemp -d)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The programs that build, fetch, install, run Windows programs or draw: a stand-in for each
# records its name and fails.
shims=$work/shims
mkdir -p "$shims"
started=$work/started.txt
for program in wine wine64 wineserver Xvfb xvfb-run xwininfo cmake ctest make apt-get \
  apt-cache dpkg dpkg-query npm curl openssl python3 clang clang++ mount tar \
  x86_64-w64-mingw32-objdump x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$started" >"$shims/$program"
  chmod +x "$shims/$program"
done

# The options a script's own parser takes: the labels of its case patterns that are options
# (--word, -x), and the names an argparse parser is given.
options_of() {
  {
    grep -oE '^[[:space:]]*(case [^ ]+ in )?-[-a-zA-Z0-9]*( *\| *-[-a-zA-Z0-9]*)* *\)' "$1" |
      sed -E 's/^[[:space:]]*(case [^ ]+ in )?//; s/ *\)$//' | tr '|' '\n' | tr -d ' '
    grep -oE 'add_argument\("-[-a-zA-Z0-9]+"' "$1" | sed -E 's/^add_argument\("//; s/"$//'
  } | grep -vxE -- '-\*?|-h|--help' | sort -u
}

# The extraction itself, on scripts whose options are known.
expect_options() {  # SCRIPT OPTION...
  local script=$1 found
  shift
  found=$(options_of "$root/scripts/$script" | tr '\n' ' ')
  for option in "$@"; do
    [[ " $found" == *" $option "* ]] || fail "options of $script: $option not found in [$found]"
  done
}
expect_options publish.sh --key --pubkey --rotate-to --chain --from --mirror --rollout
expect_options sign-package.sh --new-key --public --delta --handover
expect_options fuzz.sh --runs --time
expect_options demo.sh --fresh

count=0
for path in "$root"/scripts/*; do
  [ -f "$path" ] || continue
  script=$(basename "$path")
  count=$((count + 1))
  case $script in
    *.py) runner=("$python") ;;
    *) runner=(bash) ;;
  esac
  options=$(options_of "$path")
  for option in --help -h; do
    name="$script $option"
    rm -f "$started"
    # The processor time of the script and all it starts, user and system, in ms; a hang ends
    # after a minute (status 124).
    {
      time (
        cd "$work" &&
          PATH=$shims:$PATH BUILD_DIR=$work/build DIST_DIR=$work/dist DEMO_DIR=$work/demo \
            FUZZ_BUILD_DIR=$work/fuzz TOOLS_CACHE=$work/tools WINEPREFIX=$work/prefix \
            timeout 60 "${runner[@]}" "$path" "$option" >"$work/out" 2>"$work/err" </dev/null
      )
    } 2>"$work/time"
    status=$?
    read -r user system <"$work/time"
    took=$((10#${user/./} + 10#${system/./}))
    out=$(cat "$work/out")
    [ "$status" = 0 ] || fail "$name: exit status $status"
    [ "$took" -lt 1000 ] || fail "$name: took $took ms of processor time"
    [ ! -s "$work/err" ] || fail "$name: standard error: $(head -c 300 "$work/err")"
    [ ! -s "$started" ] || fail "$name: started $(tr '\n' ';' <"$started")"
    for made in build dist demo fuzz tools prefix; do
      [ ! -e "$work/$made" ] || fail "$name: made $made/"
      rm -rf "${work:?}/$made"
    done
    # The synopsis: the lines that begin with the script's name (after blanks or "usage:"),
    # with those that carry them on, which are indented further.
    synopsis=$(awk -v name="$script" '
      { line = $0; sub(/^[[:space:]]*(usage:[[:space:]]*)?(\. )?(scripts\/)?/, "", line)
        indent = match($0, /[^[:space:]]/) }
      index(line, name) == 1 { print; on = 1; depth = indent; next }
      on && indent > depth { print; next }
      { on = 0 }' <<<"$out")
    [ -n "$synopsis" ] || { fail "$name: no usage line naming $script: $(head -c 300 <<<"$out")"; continue; }
    for wanted in $options; do
      grep -qE -- "(^|[^-a-zA-Z0-9])$wanted([^-a-zA-Z0-9]|$)" <<<"$synopsis" ||
        fail "$name: the usage does not name $wanted: $synopsis"
    done
  done
done
((count >= 10)) || fail "only $count scripts found in $root/scripts"

if ((failures)); then
  echo "$failures failures; files kept in $work"
  exit 1
fi
rm -rf "$work"
echo "scripts --help: $count scripts, every check passed"
