#!/usr/bin/env bash
# Fails when a program in the given folder imports a DLL that is not part of Windows itself,
# such as the mingw runtime's libwinpthread-1.dll, libstdc++-6.dll or libgcc_s_seh-1.dll:
# a program folder must need nothing beside updater.exe but the tools it runs.
#   check-imports.sh FOLDER
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
(($# == 1)) || { echo "usage: check-imports.sh FOLDER" >&2; exit 2; }
folder=$1
system='^(kernel32|user32|advapi32|shell32|ws2_32|msvcrt|ntdll|bcrypt|gdi32|ole32|oleaut32|comctl32|comdlg32|shlwapi|version|crypt32|secur32|iphlpapi|wldap32|normaliz|api-ms-win-[a-z0-9-]+)\.dll$'
bad=0
count=0
for exe in "$folder"/*.exe; do
  count=$((count + 1))
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -qE "$system"; then
      echo "$(basename "$exe") imports $dll"
      bad=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done
[ "$count" -gt 0 ] || { echo "no programs in $folder"; exit 1; }
[ "$bad" = 0 ] && echo "$count programs import only system DLLs"
exit $bad
