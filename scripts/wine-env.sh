# Sourced by the scripts that run Windows programs: a Wine prefix of the build's own, quiet,
# with no display (a message box then returns at once instead of waiting for a click).
#   . scripts/wine-env.sh        (sets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES; defines
#                                 wine_up, wine_down, wine_template and wine_clone)

# Run rather than sourced: with --help (or -h) the text above, and nothing else.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1:-} in
    -h | --help) sed -n '1,/^$/{s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "usage: . scripts/wine-env.sh (it is sourced, not run)" >&2; exit 2 ;;
  esac
fi
build=${BUILD_DIR:-$root/build}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
# No crash debugger: a program that crashes ends at once with its exception's code, as on a
# Windows machine without one, instead of a winedbg that keeps its handles open meanwhile.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# A persistent wineserver with a warm prefix saves Wine's start-up for every program. The
# services Wine starts with its first program inherit that program's streams, so they are
# all pointed at /dev/null, or whoever reads our output would wait for them for ever.
wine_up() {
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# Stops the prefix's wineserver and every program in it, and waits until it has gone.
wine_down() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

# Each test runs in a prefix of its own (scripts/own-prefix.sh), a copy of one prefix that is
# set up once per build: Wine's set-up of a new prefix takes seconds, a copy a fraction of one.
template=$build/wineprefix-template
# Makes the template when it is missing; tests that start at the same time wait for one another.
wine_template() {
  [ -d "$template" ] && return 0
  mkdir -p "$build"
  (
    flock 9
    [ -d "$template" ] && exit 0
    rm -rf "$template.part"
    export WINEPREFIX=$template.part
    # Without a persistent server: it ends once the set-up is over and has saved the registry.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    [ -s "$WINEPREFIX/system.reg" ] || { echo "wine-env: no prefix made in $WINEPREFIX" >&2; exit 1; }
    mv "$template.part" "$template"
  ) 9>"$build/wineprefix-template.lock"
}
# Copies the template to $1. Wine's large program files are hard links, which no test writes
# to; the registry, the settings files and every small file are copies of their own.
wine_clone() {
  python3 - "$template" "$1" <<'PY'
import os, shutil, sys

def copy(source, target):
    if os.path.getsize(source) >= 256 * 1024 and not source.endswith((".reg", ".ini")):
        os.link(source, target)
    else:
        shutil.copy2(source, target)

shutil.copytree(sys.argv[1], sys.argv[2], symlinks=True, copy_function=copy)
PY
}
