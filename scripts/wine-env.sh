# Sourced by the scripts that run Windows programs: a Wine prefix of the build's own, quiet,
# with no display (a message box then returns at once instead of waiting for a click).
#   . scripts/wine-env.sh        (sets WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES; defines
#                                 wine_up and wine_down)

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
wine_down() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
