#!/usr/bin/env bash
# README's picture of the progress window, from a real run: builds what is missing (as
# scripts/demo.sh does), then runs updater.exe under Wine on a virtual X server of its own
# (Xvfb) with a slow signed update served over loopback HTTP, takes a picture of the window
# once it shows "downloading" with its bar part filled, writes it to docs/progress-window.png,
# stops everything and prints the path.
#   progress-picture.sh
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
mkdir -p "$build"
bash "$root/scripts/build.sh" "$tools" >"$build/build.log" 2>&1 ||
  { tail -n 30 "$build/build.log"; exit 1; }

mkdir -p "$root/docs"
picture="$root/docs/progress-window.png"
python3 "$root/tests/progress_test.py" --bin "$build/bin" --tools "$tools" --picture "$picture"
echo "$picture"
