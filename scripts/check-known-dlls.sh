#!/usr/bin/env bash
# Fails when a program imports a DLL that Windows does not always take from the system folder.
# Windows looks for any other imported DLL in the program's own folder first, and the program
# folder of an updater is writable by whatever lands in it: such a DLL would run as the updater.
# The allowed names are Windows 10's KnownDLLs, plus ntdll.dll, which every process has loaded
# before its imports are resolved. DLLs the program needs beyond these are loaded at run time
# from the system folder (platform/system_library.h).
#   check-known-dlls.sh PROGRAM.exe...
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
(($#)) || { echo "usage: check-known-dlls.sh PROGRAM.exe..." >&2; exit 2; }

known='^(advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32|ntdll)\.dll$'
bad=0
for exe in "$@"; do
  this=0
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  [ -n "$dlls" ] || { echo "$(basename "$exe"): no import table read"; bad=1; continue; }
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -qE "$known"; then
      echo "$(basename "$exe") imports $dll, which is not a KnownDLL"
      this=1
    fi
  done <<<"$dlls"
  if [ "$this" = 1 ]; then bad=1; else echo "$(basename "$exe") imports only KnownDLLs: $(echo $dlls)"; fi
done
exit $bad
