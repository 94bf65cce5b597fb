#!/usr/bin/env bash
# The main job on this machine: a sample program folder at version 1, a version-2 release
# (its package and its delta from version 1) served over loopback HTTP, and one real run of
# updater.exe under Wine, told in a few lines.
#   demo.sh [--fresh]
# The folder is kept, so running this again shows the run that finds nothing new; --fresh
# starts over at version 1. The first run installs Debian's packages, builds curl.exe (about
# 5 minutes) and updater.exe (a few minutes); each step says so as it begins.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
fresh=0
for arg in "$@"; do
  case $arg in
    --fresh) fresh=1 ;;
    *) echo "usage: demo.sh [--fresh]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/bootstrap.sh"
tools=$(bash "$root/scripts/fetch-tools.sh" | tail -n 1)
mkdir -p "${BUILD_DIR:-$root/build}"
# Only what the demo runs: updater.exe and the sample application.
echo "demo: building updater.exe and Tallowmere.exe (log: ${BUILD_DIR:-$root/build}/build.log)" >&2
bash "$root/scripts/build.sh" "$tools" --target updater Tallowmere \
  >"${BUILD_DIR:-$root/build}/build.log" 2>&1 ||
  { tail -n 30 "${BUILD_DIR:-$root/build}/build.log"; exit 1; }
. "$root/scripts/wine-env.sh"

demo=${DEMO_DIR:-$build/demo}
app="$demo/App"
site="$demo/site"
release1="$demo/release-1"
release="$demo/release-2"
key="$demo/release-key.pem"
[ "$fresh" = 1 ] && rm -rf "$demo"

if [ ! -d "$app" ]; then
  mkdir -p "$app" "$site" "$release1" "$release/levels"
  # The publisher's signing key; the program folder holds its public half.
  bash "$root/scripts/sign-package.sh" --new-key "$key" >/dev/null
  # Release 1, as the publisher kept it and as the program folder holds it.
  cp "$build/bin/Tallowmere.exe" "$release1/"
  printf 'Tallowmere 1.0\r\n' >"$release1/readme.txt"
  printf 'engine 1.0\r\n' >"$release1/engine.dat"
  cp "$build/bin/updater.exe" "$tools/curl.exe" "$tools/7za.exe" "$release1"/* "$app/"
  # The version-2 release as the program folder must look after the update: changed files,
  # new ones in a subfolder.
  cp "$build/bin/Tallowmere.exe" "$release/"
  printf 'Tallowmere 2.0\r\n' >"$release/readme.txt"
  printf 'engine 2.0\r\n' >"$release/engine.dat"
  printf 'forest\r\n' >"$release/levels/forest.map"
  printf 'caves\r\n' >"$release/levels/caves.map"
fi
pubkey=$(bash "$root/scripts/sign-package.sh" --public "$key")

# A free loopback port for this run; the settings files name it.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
# The release published as a publisher does it: the package, the delta for clients at version 1
# and a signed server.ini.
bash "$root/scripts/publish.sh" "$release" 2 "$base" "$site" --key "$key" --pubkey "$pubkey" \
  --from 1="$release1" >"$demo/publish.log"
if [ -f "$app/client.ini" ]; then
  sed -i "s#^url=.*#url=$base/server.ini\r#" "$app/client.ini"
else
  # The key makes the updater install only releases signed with it; log=1 keeps updater.log.
  printf '[air]\r\nurl=%s/server.ini\r\n[upgrade]\r\nver=1\r\n%s\r\nlog=1\r\n' "$base" "$pubkey" \
    >"$app/client.ini"
fi

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" \
  </dev/null >/dev/null 2>"$demo/server.log" &
server=$!
wine_up
trap 'kill $server 2>/dev/null || true; wine_down' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done

starts() { cat "$app/Tallowmere.log" 2>/dev/null | grep -c '^started' || true; }
fingerprint() { (cd "$app" && find . -type f ! -name Tallowmere.log ! -name updater.log -exec md5sum {} + | LC_ALL=C sort); }
version() { sed -n 's/^ver=\([-0-9]*\).*/\1/p' "$app/client.ini" | head -n 1; }
listing() { (cd "$app" && find . -type f ! -name Tallowmere.log ! -name updater.log -printf '%P\n' | LC_ALL=C sort); }
before_version=$(version)
before_files=$(listing)
starts_before=$(starts)
fingerprint >"$demo/before.md5"
requests_before=$(grep -c '"GET ' "$demo/server.log" 2>/dev/null || true)
log_lines_before=$( { [ -f "$app/updater.log" ] && wc -l <"$app/updater.log"; } || echo 0)

echo "demo: running updater.exe under Wine" >&2
set +e
wine "$app/updater.exe" </dev/null >/dev/null 2>&1
status=$?
set -e
# The updater does not wait for the application; give it a moment to write its log line.
for _ in $(seq 50); do
  [ "$(starts)" != "$starts_before" ] && break
  sleep 0.1
done

after_version=$(version)
starts_after=$(starts)
requests=$(grep -o '"GET [^ ]*' "$demo/server.log" | tail -n +$((${requests_before:-0} + 1)) | sed 's/"GET //' | tr '\n' ' ')
new_files=$(LC_ALL=C comm -13 <(echo "$before_files") <(listing) | { grep -vx server.ini || true; } | tr '\n' ' ')
changed=$(LC_ALL=C comm -13 "$demo/before.md5" <(fingerprint) | awk '{print $2}' | sed 's#^\./##' \
  | { grep -vxE 'client\.ini|server\.ini' || true; } | tr '\n' ' ')

echo "program folder : $app"
echo "version        : $before_version -> $after_version"
echo "server asked   : ${requests:-nothing}"
if [ "$before_version" != "$after_version" ]; then
  echo "files installed: ${changed:-none}"
  echo "new files      : ${new_files:-none}"
  echo "readme.txt now : $(tr -d '\r' <"$app/readme.txt")"
else
  echo "files installed: none (no update due)"
fi
run_log=$(tail -n +$((log_lines_before + 1)) "$app/updater.log" 2>/dev/null | tr -d '\r' || true)
checked=$(echo "$run_log" | sed -n 's/^[0-9: .-]* signature: checked; //p')
source=$(echo "$run_log" | sed -n 's/^[0-9: .-]* install: done, .*, from //p')
if [ -n "$source" ]; then
  echo "installed from : $source ($(stat -c %s "$site/release-2-from-1.zip") bytes;" \
    "the full package $(stat -c %s "$site/release-2.zip") bytes)"
fi
if [ -n "$checked" ]; then
  echo "signature      : checked ($checked)"
elif [ "$before_version" != "$after_version" ]; then
  echo "signature      : NOT checked"
else
  echo "signature      : no release to check"
fi
# What the update made and did not remove: only server.ini, the server's settings, which the
# next run's check replaces, should be there.
left=$( { [ -d "$app/Temp" ] && echo Temp; ls "$app" | grep -iE '\.zip$|^updater\.(download|backup)|^server\.ini$'; } \
  | tr '\n' ' ' || true)
echo "left behind    : ${left:-nothing}"
if [ "$starts_after" -gt "$starts_before" ]; then
  # The start-up record the application was given: STARTF_USESHOWWINDOW (1) and the show command.
  show=$(tail -n 1 "$app/Tallowmere.log" | sed -n 's/.* show=\([0-9]*\) .*/\1/p')
  case $show in
    0) show=SW_HIDE ;;
    1) show=SW_SHOWNORMAL ;;
    *) show="show command $show" ;;
  esac
  echo "application    : started ($show)"
else
  echo "application    : not started"
fi
echo "exit status    : $status"
echo "run log        : $app/updater.log, this run:"
echo "$run_log" | sed 's/^/  /'
