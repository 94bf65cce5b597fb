#!/usr/bin/env bash
# Configures and builds the updater and its tests for Windows x86-64 into BUILD_DIR
# (default ./build). Expects what scripts/bootstrap.sh installs.
#   build.sh [TOOLS_FOLDER [cmake --build options, such as --target updater]]
# TOOLS_FOLDER is where the tests find curl.exe and 7za.exe (the folder scripts/fetch-tools.sh
# prints); the build keeps the one given last.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
tools=${1:-}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release ${tools:+-DUPDATER_TOOLS_DIR="$tools"} >/dev/null
cmake --build "$build" -j"$(nproc)" "${@:2}"
