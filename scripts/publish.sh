#!/usr/bin/env bash
# Makes a release ready to upload, for those who ship.
#   publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]
#              [--rotate-to HEX] [--chain CHAIN_FILE] [--from BASE_VERSION=BASE]...
#              [--mirror MIRROR_URL]... [--rollout P] [--report URL] [--channel NAME]
#   publish.sh --promote NAME OUT_DIR [--rollout P]
# RELEASE_DIR holds the program folder's files as they must be after the update, the
# application among them: Tallowmere.exe, or the app= of the [run] section of the release's
# client.ini. That client.ini is read as the updaters read it and judged by their own rules, by
# client-ini-check, built from the updater's code (with the host's C++ compiler, CXX or c++, on
# first use, into ${XDG_CACHE_HOME:-~/.cache}/updater-publish/; on Windows the build's
# bin/client-ini-check.exe; CLIENT_INI_CHECK names another build): every value the updaters
# would not use is refused, as is a client.ini that would leave the next run no address of
# server.ini ([air] url missing, empty or refused, a url2= to url9= refused) and a [run] that
# names an updater (updater.exe, or a file of the release that is one under another name). Writes
# OUT_DIR/release-VERSION.zip (the package), the release's files for the updaters that fetch only
# what they lack (OUT_DIR/objects/<sha256>.zip: each file once under its digest, a one-file
# archive, unless an earlier release wrote that object there already, so keep the folder; and
# OUT_DIR/release-VERSION.manifest, the package's updater.manifest) and OUT_DIR/server.ini (CRLF
# lines: [upgrade], ver=, url=BASE_URL/release-VERSION.zip, and with --key the signed lines of
# sign-package.sh; then [files], ver=, url=BASE_URL/release-VERSION.manifest, and with --key the
# signed lines of sign-package.sh --manifest), then prints what to upload where, server.ini last, to every address of the release's [air]
# url, url2=, ... in the order the updaters try them. --pubkey (HEX or pubkey=HEX, as in
# client.ini) makes sure that KEY is the key the updaters hold. A pubkey= in the release's
# client.ini must be a usable P-256 key, and in a signed release the one the updaters hold:
# the updaters take it over with the update and check every later release against it.
# --rotate-to (HEX or pubkey=HEX, needs --key) hands them a new key on purpose: the release's
# client.ini must then hold exactly that key, while KEY still signs this release. --chain
# names the publisher's file of key handovers (needs --key; --rotate-to needs it): --rotate-to
# adds a handover from KEY to the new key to it, signed by KEY (sign-package.sh --handover),
# and every release published with it carries
# the whole chain in server.ini, as [key.1], [key.2], ... after the other sections, so that
# updaters holding any earlier key follow it to the key in use. KEY must then be the chain's
# last key (before the new handover, when rotating), the release's client.ini must hold the
# key the chain ends in, and --pubkey may be any key of the chain up to KEY: the chain must
# lead from it to KEY. The chain file is read strictly and each handover checked: one
# handover per key at most, each verified under the key it starts from, no key twice, at
# most 8 (what an updater follows). The same rotation published again reuses its handover;
# the chain file is written last, and only when it grows.
# Each --from also makes a delta for the updaters that
# hold release BASE_VERSION (below VERSION): OUT_DIR/release-VERSION-from-BASE_VERSION.zip, the
# release's files whose bytes differ from those of BASE or that BASE lacks (names compared as
# Windows compares them, in any case), the folders they lie in and the folders BASE lacks, in
# the package's own form. Every package and delta holds at its top the release's manifest,
# updater.manifest (every file of the release with its size and SHA-256; the updaters remove
# what the installed release's manifest lists and the new one does not); for each --from, the
# files of BASE that the release no longer carries are listed, with a warning on standard error
# when they are many. BASE is that release's folder, or its package as publish.sh made it
# (release-BASE_VERSION.zip). server.ini then holds, after [upgrade] and in the order given, a
# [delta.BASE_VERSION] section for each: from=, ver=, url= (the delta's name after BASE_URL),
# and with --key the signed lines of sign-package.sh --delta. Each --mirror (at most 8) names
# another place that serves the same files: every section then ends, after all the lines above
# (which an updater that knows no mirrors reads as before), in url2=, url3=, ... with the
# section's file name after each MIRROR_URL in the order given, and the printed list names each
# file's mirror URLs after its URL. A mirror is checked as BASE_URL is, and must differ from it
# and from the other mirrors. --rollout P (0 to 100) writes [upgrade] rollout=P after its signed
# lines: a release reaches P percent of the machines (each machine's share of it is fixed), and
# raising or halting it is an edit of that one line of the uploaded server.ini, which the
# signature does not cover. --report URL writes [upgrade] report=URL after them: the updaters
# that may (the players have not turned them off) send that URL one request after each run that
# tried an update, with how it ended (docs/reports.md; scripts/status.sh reads them from the web
# server's log); it is not signed either, and is checked as BASE_URL is, without a '#'.
# --channel NAME publishes the release for the testers on a channel
# (client.ini's [air] channel=NAME): the same package, and OUT_DIR/server.NAME.ini in place of
# OUT_DIR/server.ini, to upload to every address of the release's [air] url.NAME, url2.NAME, ...
# (the release's client.ini must name the channel). NAME is letters, digits and '-', at most 32
# characters. --promote NAME OUT_DIR makes the release that OUT_DIR/server.NAME.ini announces the
# default channel's, with no new package: it writes OUT_DIR/server.ini with the same lines (the
# package and the deltas are uploaded already; with --rollout P its rollout=P, without it none),
# once the package in OUT_DIR is the one the lines name, and refuses a version below the one
# OUT_DIR/server.ini announces; it prints where server.ini goes, the addresses of the [air] url
# of the client.ini in the package. Exit status 2, with one line on standard error, when
# refused; nothing is written then.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done
here=$(cd "$(dirname "$0")" && pwd)
# The checkout the script lies in, also when it is reached through a link to scripts/.
root=$(cd -P "$here/.." && pwd)
. "$here/release-lib.sh"
# A .part file that is not renamed into place, and a build of the check that is not, go when
# publish.sh ends.
parts=()
trap 'rm -rf -- "${parts[@]}"' EXIT

usage() {
  refuse "usage: publish.sh RELEASE_DIR VERSION BASE_URL OUT_DIR [--key KEY.pem] [--pubkey HEX]" \
    "[--rotate-to HEX] [--chain CHAIN_FILE] [--from BASE_VERSION=BASE]... [--mirror MIRROR_URL]..." \
    "[--rollout P] [--report URL] [--channel NAME] | publish.sh --promote NAME OUT_DIR [--rollout P]"
}

positional=()
release=
key=
pubkey=
rotate_to=
chain=
froms=()
mirrors=()
rollout=
rollout_given=
report=
channel=
promote=
while (($#)); do
  case "$1" in
    --key) (($# >= 2)) || usage; key=$2; shift 2 ;;
    --pubkey) (($# >= 2)) || usage; pubkey=$2; shift 2 ;;
    --rotate-to) (($# >= 2)) || usage; rotate_to=$2; shift 2 ;;
    --chain) (($# >= 2)) || usage; chain=$2; shift 2 ;;
    --from) (($# >= 2)) || usage; froms+=("$2"); shift 2 ;;
    --mirror) (($# >= 2)) || usage; mirrors+=("$2"); shift 2 ;;
    --rollout) (($# >= 2)) || usage; rollout=$2 rollout_given=1; shift 2 ;;
    --report) (($# >= 2)) || usage; report=$2; shift 2 ;;
    --channel) (($# >= 2)) || usage; channel=$2; [ -n "$channel" ] || usage; shift 2 ;;
    --promote) (($# >= 2)) || usage; promote=$2; [ -n "$promote" ] || usage; shift 2 ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
# A channel's name as the updaters read [air] channel= strictly.
for name in "$channel" "$promote"; do
  [ -z "$name" ] || [[ $name =~ ^[A-Za-z0-9-]{1,32}$ ]] || refuse "a channel's name is letters," \
    "digits and '-', at most 32 characters: $(printf %q "$name")"
done
if [ -n "$promote" ]; then
  ((${#positional[@]} == 1)) && [ -z "$channel$key$pubkey$rotate_to$chain$report" ] &&
    ((${#froms[@]} + ${#mirrors[@]} == 0)) || usage
  out=${positional[0]}
else
  ((${#positional[@]} == 4)) || usage
  release=${positional[0]} version=${positional[1]} base_url=${positional[2]} out=${positional[3]}
fi

# The updaters read rollout= strictly: 0 to 100, digits only, no leading zero.
[ -z "$rollout_given" ] || [[ $rollout =~ ^(0|[1-9][0-9]?|100)$ ]] ||
  refuse "--rollout must be a whole percent from 0 to 100: $(printf %q "$rollout")"
if [ -z "$promote" ]; then
  [ -d "$release" ] || refuse "no release folder $release"
  release=$(cd "$release" && pwd -P)
fi
# The server.ini that is written: the default channel's, or the channel's.
server_name=server.ini
[ -z "$channel" ] || server_name=server.$channel.ini

# Whether the release folder has an entry named $1 in any ASCII case, as Windows sees names;
# the first such entry in $found. Blanks and brackets are the name's own characters; '*' (which
# no file name holds) stands for any text, as in reserved_names (release-lib.sh).
has_entry() {
  local pattern= c i entries IFS=
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    case $c in
      [A-Za-z]) pattern+="[${c,}${c^}]" ;;
      [][]) pattern+="\\$c" ;;
      *) pattern+=$c ;;
    esac
  done
  shopt -s nullglob
  entries=("$release"/$pattern)
  shopt -u nullglob
  found=${entries[0]:-}
  [ -n "$found" ]
}

# The release's client.ini goes to the updaters, and the next run reads it: client-ini-check,
# built from the updater's own reading code and rules (publish/client-ini-check.sources), reads
# it as the updaters' profile calls do and judges every value they judge. Any value they would
# not use is refused here rather than passed over in the field, as is a release they would drop
# (no usable [air] url, a url2= to url9= they refuse) or whose [run] names one of its updaters
# (updater.exe, or a file of the release that is an updater under another name).
#
# The check, built once per version of its sources: CLIENT_INI_CHECK when given; on Windows
# (Git Bash) the build's bin/client-ini-check.exe; elsewhere a native build with the host's C++
# compiler (CXX, or c++), made on first use into a cache named by its sources and compiler. Each
# build is made in a folder of its own and renamed into place, so runs at once do no harm. The
# check must report the digest of these sources.
checker_sources=()
while IFS= read -r source; do
  source=${source%$'\r'}
  [[ -z $source || $source == \#* ]] || checker_sources+=("$source")
done <"$root/publish/client-ini-check.sources"
# The SHA-256 of the lines "<sha256>  <path>" of the sources, as cmake/sources-digest.cmake
# computes it for the Windows build.
sources_digest=$(for source in "${checker_sources[@]}"; do
  printf '%s  %s\n' "$(sha256sum <"$root/$source" | cut -c1-64)" "$source"
done | sha256sum | cut -c1-64)
build_checker() {
  local cxx=${CXX:-c++} compiler key cache built objects=() pids=() i source failed=
  command -v "$cxx" >/dev/null 2>&1 || refuse "publish.sh builds its check of client.ini from" \
    "the updater's own code with a C++ compiler, and finds no $cxx (install g++; CXX names another)"
  compiler=$("$cxx" --version 2>/dev/null | head -n 1)
  key=$(printf '%s\n' "$sources_digest" "$compiler" "-std=c++20 -O2" | sha256sum | cut -c1-64)
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/updater-publish/$key
  checker=$cache/client-ini-check
  [ -x "$checker" ] && return
  # Without a cache that can be written, a build for this run only.
  if mkdir -p "$cache" 2>/dev/null && built=$(mktemp -d "$cache/.build.XXXXXX" 2>/dev/null); then
    :
  else
    built=$(mktemp -d)
    checker=$built/client-ini-check
  fi
  parts+=("$built")
  for source in "${checker_sources[@]}"; do
    [[ $source == *.cpp ]] || continue
    i=${#objects[@]}
    objects+=("$built/$i.o")
    "$cxx" -std=c++20 -O2 -I"$root" -DCLIENT_INI_CHECK_SOURCES="\"$sources_digest\"" \
      -c "$root/$source" -o "$built/$i.o" >"$built/$i.log" 2>&1 </dev/null &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[i]}" || failed=${failed:-$i}
  done
  [ -z "$failed" ] && "$cxx" "${objects[@]}" -o "$built/client-ini-check" >"$built/link.log" 2>&1 ||
    refuse "$cxx cannot build the check of client.ini (C++20):" \
      "$(grep -m 1 -i error "$built/${failed:-link}.log" || head -n 1 "$built/${failed:-link}.log")"
  [ "$checker" = "$built/client-ini-check" ] || mv -f "$built/client-ini-check" "$checker"
}
checker=
if [ -n "${CLIENT_INI_CHECK:-}" ]; then
  checker=$CLIENT_INI_CHECK
elif [[ $(uname -s) == MINGW* || $(uname -s) == MSYS* || $(uname -s) == CYGWIN* ]]; then
  checker=${BUILD_DIR:-$root/build}/bin/client-ini-check.exe
fi
# The lines of the check of the client.ini $1 (see publish/client_ini_check.cpp), in
# $check_lines.
check_client_ini() {
  local digest status arguments=() entry
  if [ -z "$checker" ]; then
    build_checker
  else
    [ -x "$checker" ] || refuse "no check of client.ini at $checker: build it" \
      "(bin/client-ini-check.exe of scripts/build.sh) or name it with CLIENT_INI_CHECK"
  fi
  digest=$("$checker" --sources-digest </dev/null 2>/dev/null | tr -d '\r')
  [ "$digest" = "$sources_digest" ] || refuse "the check of client.ini $checker was built from" \
    "other sources than these scripts' (publish/client-ini-check.sources); build it again"
  # Every file at the top of the release is looked into: an updater under any name is one of
  # the updater's names.
  shopt -s nullglob dotglob
  for entry in ${release:+"$release"/*}; do
    [ ! -f "$entry" ] || arguments+=(--updater-if "$entry")
  done
  shopt -u nullglob dotglob
  [ -z "$channel" ] || arguments+=(--channel "$channel")
  status=0
  check_lines=$("$checker" "$1" "${arguments[@]}" </dev/null 2>&1) || status=$?
  check_lines=${check_lines//$'\r'/}
  ((status <= 1)) || refuse "the check of client.ini failed: $(head -n 1 <<<"$check_lines")"
}
# The addresses of server.ini that the updaters try, in their order, from $server_ini_urls, as
# the last lines of the list of what to upload where.
print_server_ini_addresses() {
  if ((${#server_ini_urls[@]})); then
    echo "   to ${server_ini_urls[0]}"
    for url in "${server_ini_urls[@]:1}"; do
      echo "   and to $url"
    done
  else
    echo "   to the address that client.ini's [air] $(check_url_key) names"
  fi
}
check_url_key() {
  echo "url${channel:+.$channel}"
}

# --promote: the release of a channel made the default channel's, with no new package.
if [ -n "$promote" ]; then
  out=$(realpath -m -- "$out")
  from_ini=$out/server.$promote.ini
  [ -f "$from_ini" ] || refuse "no $from_ini: publish the release with --channel $promote into" \
    "$out first"
  parts+=("$out/server.ini.part" "$out/server.ini.client")
  # Read as publish.sh wrote it; the package it names must lie in OUT_DIR with the signed length
  # and SHA-256. The same lines, rollout= left out or set (after the signed ones, before the
  # mirrors), go to server.ini; the package's client.ini to server.ini.client.
  promoted=$(python3 - "$from_ini" "$out" "${rollout_given:+$rollout}" <<'PY'
import hashlib, os, re, sys, zipfile
source, out, rollout = sys.argv[1:4]

def problem(message):
    print("! " + message)
    sys.exit(0)

def announced(path):
    """The [upgrade] lines of a server.ini that publish.sh wrote, its version and the rest."""
    try:
        lines = open(path, "rb").read().decode("ascii").split("\r\n")
    except UnicodeDecodeError:
        problem(path + " holds a byte that is not ASCII")
    if lines[-1] == "":
        lines.pop()
    end = next((i for i in range(1, len(lines)) if lines[i].startswith("[")), len(lines))
    values = dict(line.split("=", 1) for line in lines[1:end] if "=" in line)
    if lines[:1] != ["[upgrade]"] or not re.fullmatch(r"-?(0|[1-9][0-9]*)", values.get("ver", "")) \
            or not values.get("url"):
        problem(path + " is not a server.ini that publish.sh wrote")
    return lines[1:end], values, lines[end:]

upgrade, values, rest = announced(source)
package = os.path.join(out, values["url"].rsplit("/", 1)[-1])
if not os.path.isfile(package):
    problem("no package %s, which %s names" % (package, source))
if "sha256" in values:
    digest = hashlib.sha256()
    with open(package, "rb") as data:
        for chunk in iter(lambda: data.read(1 << 20), b""):
            digest.update(chunk)
    if str(os.path.getsize(package)) != values.get("length") or digest.hexdigest() != values["sha256"]:
        problem("the package %s is not the one %s names (its length or SHA-256 differs)"
                % (package, source))
target = os.path.join(out, "server.ini")
if os.path.isfile(target):
    current = int(announced(target)[1]["ver"])
    if current > int(values["ver"]):
        problem("%s announces version %d, above %s: the default channel is ahead of the channel"
                % (target, current, values["ver"]))
kept = [line for line in upgrade if not line.startswith("rollout=")]
if rollout:
    at = next((i for i, line in enumerate(kept) if re.match("url[2-9]=", line)), len(kept))
    kept.insert(at, "rollout=" + rollout)
with open(target + ".part", "wb") as ini:
    ini.write("".join(line + "\r\n" for line in ["[upgrade]"] + kept + rest).encode("ascii"))
with zipfile.ZipFile(package) as archive:
    for info in archive.infolist():
        if info.filename.lower() == "client.ini":
            open(target + ".client", "wb").write(archive.read(info))
            break
print(values["ver"])
PY
  ) || refuse "cannot read $from_ini"
  [[ $promoted != "! "* ]] || refuse "${promoted#! }"
  server_ini_urls=()
  if [ -f "$out/server.ini.client" ]; then
    check_client_ini "$out/server.ini.client"
    problem=$(sed -n 's/^problem: //p' <<<"$check_lines" | head -n 1)
    [ -z "$problem" ] || refuse "the package's client.ini: $problem"
    mapfile -t server_ini_urls < <(sed -n 's/^url: //p' <<<"$check_lines")
  fi
  mv -f "$out/server.ini.part" "$out/server.ini"
  echo "release $promoted of the channel $promote, for the default channel (its package and" \
    "deltas are uploaded already):"
  echo "1. $out/server.ini"
  print_server_ini_addresses
  exit 0
fi

application=Tallowmere.exe
server_ini_urls=()
channels=()
player_keys=()
# The keys that the release's client.ini hands the updaters: the value of every pubkey= of its
# [upgrade] sections that is not empty (an empty one leaves the key the updaters hold as it
# is), not just the one the updaters read, so that none of them can carry a key unseen.
new_pubkeys=()
if has_entry client.ini && [ -f "$found" ]; then
  check_client_ini "$found"
  problem=
  while IFS= read -r line; do
    case $line in
      "problem: "*) [ -n "$problem" ] || problem=${line#problem: } ;;
      "app: "*) application=${line#app: } ;;
      "url: "*) server_ini_urls+=("${line#url: }") ;;
      "pubkey: "*) new_pubkeys+=("${line#pubkey: }") ;;
      "channel: "*) channels+=("${line#channel: }") ;;
      "player-key: "*) player_keys+=("${line#player-key: }") ;;
    esac
  done <<<"$check_lines"
  [ -z "$problem" ] || refuse "$problem"
  # The channel's testers take this release's client.ini: without the channel's addresses
  # they would be back on the default channel.
  if [ -n "$channel" ]; then
    named=
    for name in "${channels[@]}"; do
      [ "$name" != "${channel,,}" ] || named=1
    done
    [ -n "$named" ] || refuse "the release's client.ini names no address of the channel" \
      "$channel ([air] url.$channel=): its testers would be on the default channel after it"
  fi
fi
# The updater starts the application after every update.
has_entry "$application" && [ -f "$found" ] ||
  refuse "the release folder holds no $application: $release"
# The names the updater keeps for itself at the top of the program folder (its working files,
# the download, the installation's backup and journal, what a self-update sets aside), from
# the list the updater is built with: every updater refuses a release that holds one.
reserved_list=$(reserved_names)
[ -n "$reserved_list" ] || refuse "the list of the updater's own names (settings/own_names.h)" \
  "cannot be read"
while IFS= read -r reserved; do
  ! has_entry "$reserved" ||
    refuse "the release folder holds ${found##*/}, a name the updater keeps for itself" \
      "(settings/own_names.h)"
done <<<"$reserved_list"

is_strict_version "$version" || refuse "VERSION must be a decimal signed 32-bit number" \
  "without '+', blanks or leading zeros: $(printf %q "$version")"
version=$(canonical_version "$version")

# WHAT URL: refuses URL, BASE_URL or a --mirror, unless it begins with http:// or https:// and a
# host and holds nothing that the updater refuses to hand to curl.exe (app/update_text.h).
check_base_url() {
  [[ $2 =~ ^https?://[^/] ]] ||
    refuse "$1 must begin with http:// or https:// and a host: $(printf %q "$2")"
  [[ ! $2 =~ [[:space:][:cntrl:]\"] ]] ||
    refuse "$1 holds a blank, a double quote or a control character; percent-encode them"
}
# WHAT URL: refuses the URL of a package or a delta when it is longer than the 254 bytes the
# updater reads.
check_url_length() {
  (($(printf %s "$2" | wc -c) <= 254)) ||
    refuse "the $1 URL is longer than the 254 bytes the updater reads: $2"
}
check_base_url BASE_URL "$base_url"
if [ -n "$report" ]; then
  check_base_url "--report" "$report"
  # The updaters append the report's fields to it: a fragment would keep them from the server.
  [[ $report != *"#"* && $report != *\\ ]] ||
    refuse "--report must not hold a '#' nor end in a backslash: $(printf %q "$report")"
  ! printf %s "$report" | LC_ALL=C grep -q '[^ -~]' ||
    refuse "--report holds a byte outside ASCII; percent-encode it: $(printf %q "$report")"
  check_url_length report "$report"
fi
package_name=release-$version.zip
package_url=${base_url%/}/$package_name
check_url_length package "$package_url"
# The mirrors, in the order given, without a trailing '/': url2= to url9= at most.
((${#mirrors[@]} <= 8)) || refuse "more than 8 --mirror; server.ini names url2= to url9= at most"
mirror_bases=()
for mirror in "${mirrors[@]}"; do
  check_base_url "--mirror" "$mirror"
  [ "${mirror%/}" != "${base_url%/}" ] || refuse "--mirror $mirror is BASE_URL"
  for earlier in "${mirror_bases[@]}"; do
    [ "$earlier" != "${mirror%/}" ] || refuse "--mirror $mirror given twice"
  done
  check_url_length package "${mirror%/}/$package_name"
  mirror_bases+=("${mirror%/}")
done
# The lines url2=, url3=, ... of file $1 on the mirrors, in $mirror_lines.
mirror_lines_of() {
  local i
  mirror_lines=()
  for i in "${!mirror_bases[@]}"; do
    mirror_lines+=("url$((i + 2))=${mirror_bases[i]}/$1")
  done
}

if [ -n "$key" ]; then
  # Refuses what is no P-256 key before anything is written.
  actual=$(bash "$here/sign-package.sh" --public "$key")
  actual=${actual#pubkey=}
fi
if [ -n "$pubkey" ]; then
  [ -n "$key" ] || refuse "--pubkey needs --key, the key that must match it"
  expected=${pubkey#pubkey=}
  [[ $expected =~ ^[0-9A-Fa-f]{128}$ ]] ||
    refuse "--pubkey must be 128 hexadecimal digits, as client.ini holds them"
  # With a chain, the chain must lead from it to KEY (below).
  [ -n "$chain" ] || [ "${actual,,}" = "${expected,,}" ] ||
    refuse "the key $key does not match the given --pubkey"
fi
if [ -n "$rotate_to" ]; then
  [ -n "$key" ] || refuse "--rotate-to needs --key, the key that signs this release"
  rotate_to=${rotate_to#pubkey=}
  problem=$(p256_problem "$rotate_to")
  [ -z "$problem" ] || refuse "--rotate-to is no usable key, $problem"
  ((${#new_pubkeys[@]})) ||
    refuse "--rotate-to, but the release's client.ini holds no pubkey; no updater would take it"
fi
# A signed release hands the updaters its client.ini's key, and they check the next release
# against it: it must be the key they hold, or the one --rotate-to names.
if [ -n "$key" ]; then
  for value in "${new_pubkeys[@]}"; do
    if [ -n "$rotate_to" ]; then
      [ "${value,,}" = "${rotate_to,,}" ] ||
        refuse "the pubkey in the release's client.ini is not the key --rotate-to names"
    else
      [ "${value,,}" = "${actual,,}" ] ||
        refuse "the pubkey in the release's client.ini is not the key of $key; name it with" \
          "--rotate-to to hand the updaters a new key"
    fi
  done
fi

# The chain of key handovers, as "OLD NEW SIGNATURE" lines (lowercase) in $handovers; the keys
# along it, the first one's old key and then each new key, in $chain_keys.
handovers=()
chain_keys=()
chain_grows=
[ -z "$rotate_to" ] || [ -n "$chain" ] ||
  refuse "--rotate-to needs --chain CHAIN_FILE, which keeps the handover for every later release"
if [ -n "$chain" ]; then
  [ -n "$key" ] || refuse "--chain needs --key, the key that signs this release"
  if [ -e "$chain" ]; then
    [ -f "$chain" ] && [ -r "$chain" ] || refuse "cannot read the chain file $chain"
    # Read strictly, as the updaters read server.ini's sections, and each handover verified
    # with openssl under the key it starts from, so that no chain an updater refuses goes out.
    chain_lines=$(python3 - "$chain" <<'PY'
import os, re, subprocess, sys, tempfile
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b

def problem(message):
    print("! " + message)
    sys.exit(0)

def usable(key):
    x, y = int(key[:64], 16), int(key[64:], 16)
    return x < p and y < p and (y * y - (x * x * x - 3 * x + b)) % p == 0

def integer(n):
    data = n.to_bytes(n.bit_length() // 8 + 1, "big")
    return b"\x02" + bytes([len(data)]) + data

def verifies(old, new, signature):
    statement = "updater.exe signed key handover, format 1\nold=%s\nnew=%s\n" % (old, new)
    body = integer(int(signature[:64], 16)) + integer(int(signature[64:], 16))
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("key.der", "signature.der", "statement")]
        contents = [bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004" + old),
                    b"\x30" + bytes([len(body)]) + body, statement.encode()]
        for path, content in zip(paths, contents):
            open(path, "wb").write(content)
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", paths[0], "-keyform", "DER",
                               "-signature", paths[1], paths[2]], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

try:
    lines = open(sys.argv[1], "rb").read().decode("ascii").split("\n")
except UnicodeDecodeError:
    problem("it holds a byte that is not ASCII")
lines = [line for line in lines if line]
if len(lines) % 4:
    problem("it is not made of [key.N] sections of old=, new= and signature= lines")
chain = []
for i in range(0, len(lines), 4):
    number = i // 4 + 1
    header, fields = lines[i], lines[i + 1:i + 4]
    if header != "[key.%d]" % number:
        problem("section %d is not [key.%d]" % (number, number))
    values = []
    for name, line in zip(("old", "new", "signature"), fields):
        if not re.fullmatch(name + "=[0-9a-fA-F]{128}", line):
            problem("[key.%d] has no %s= of 128 hexadecimal digits in its place" % (number, name))
        values.append(line.split("=", 1)[1].lower())
    old, new, signature = values
    if not usable(old) or not usable(new):
        problem("[key.%d] names a key that is no point of the P-256 curve" % number)
    if chain and old != chain[-1][1]:
        problem("[key.%d] does not start from the key that [key.%d] names" % (number, number - 1))
    if new == old or new in [step[0] for step in chain]:
        problem("[key.%d] leads back to a key already passed" % number)
    if not verifies(old, new, signature):
        problem("[key.%d] does not verify under the key it starts from" % number)
    chain.append((old, new, signature))
if len(chain) > 8:
    problem("it holds more than the 8 handovers that an updater follows")
for step in chain:
    print(" ".join(step))
PY
    ) || refuse "the chain file $chain cannot be read"
    [[ $chain_lines != "! "* ]] || refuse "the chain file $chain: ${chain_lines#! }"
    [ -z "$chain_lines" ] || mapfile -t handovers <<<"$chain_lines"
  elif [ -z "$rotate_to" ]; then
    refuse "no chain file $chain (--rotate-to starts one)"
  fi
  last=${actual,,}
  if ((${#handovers[@]})); then
    read -r first_old _ _ <<<"${handovers[0]}"
    chain_keys=("$first_old")
    for step in "${handovers[@]}"; do
      read -r _ step_new _ <<<"$step"
      chain_keys+=("$step_new")
    done
    last=${chain_keys[-1]}
  fi
  if [ -n "$rotate_to" ]; then
    new_key=${rotate_to,,}
    if ((${#handovers[@]})) && [ "${handovers[-1]% *}" = "${actual,,} $new_key" ]; then
      :  # this rotation, published again: its handover is the chain's last
    else
      [ "$last" = "${actual,,}" ] ||
        refuse "the key of $key is not the last key of the chain $chain; only the key in use hands over"
      for passed in "${actual,,}" "${chain_keys[@]}"; do
        [ "$passed" != "$new_key" ] || refuse "--rotate-to names a key that the chain $chain already passed"
      done
      ((${#handovers[@]} < 8)) ||
        refuse "the chain $chain holds 8 handovers, the most that an updater follows"
      lines=$(bash "$here/sign-package.sh" --handover "$key" "$new_key")
      handovers+=("$(sed -n 's/^\(old\|new\|signature\)=//p' <<<"$lines" | tr '\n' ' ' | sed 's/ $//')")
      ((${#chain_keys[@]})) || chain_keys=("${actual,,}")
      chain_keys+=("$new_key")
      chain_grows=1
    fi
  else
    [ "$last" = "${actual,,}" ] ||
      refuse "the key of $key is not the last key of the chain $chain, to which the updaters follow it"
  fi
  # Updaters that follow the chain take only a release that brings the key it ends in.
  if ((${#handovers[@]})); then
    ((${#new_pubkeys[@]})) || refuse "the release's client.ini holds no pubkey; updaters that" \
      "follow the chain $chain take only a release that brings the key it ends in"
  fi
  if [ -n "$pubkey" ]; then
    # The chain leads from --pubkey to KEY when --pubkey lies on it at or before KEY.
    reached=
    for on_chain in "${chain_keys[@]:-${actual,,}}"; do
      [ "$on_chain" != "${expected,,}" ] || reached=1
      [ "$on_chain" != "${actual,,}" ] || break
    done
    [ -n "$reached" ] || refuse "the chain $chain does not lead from --pubkey to the key of $key"
  fi
fi

# The deltas, in the order given: the versions they lead up from, their bases (absolute) and
# their names. Nothing but the same bytes at the same name is left out of a delta, so a delta
# against the wrong base would leave files of the wrong release in place: a package names its
# release, and a delta is no base (it lacks the unchanged files).
from_versions=()
from_bases=()
delta_names=()
for from in "${froms[@]}"; do
  [[ $from == *=* ]] || refuse "--from must be BASE_VERSION=BASE: $(printf %q "$from")"
  from_version=${from%%=*} base=${from#*=}
  is_strict_version "$from_version" || refuse "a --from BASE_VERSION must be a decimal signed" \
    "32-bit number without '+', blanks or leading zeros: $(printf %q "$from_version")"
  from_version=$(canonical_version "$from_version")
  ((from_version < version)) || refuse "--from $from_version is not below VERSION $version"
  for earlier in "${from_versions[@]}"; do
    [ "$earlier" != "$from_version" ] || refuse "two deltas from $from_version"
  done
  if [ -d "$base" ]; then
    base=$(cd "$base" && pwd -P)
  elif [ -f "$base" ]; then
    base_name=${base##*/}
    [[ ${base_name,,} != release-*-from-*.zip ]] ||
      refuse "the base $base is a delta; a delta is made from a whole release"
    # release-N.zip, N with leading zeros or as -0 too: the package of release N.
    if [[ ${base_name,,} =~ ^release-(-?)0*([0-9]+)\.zip$ ]]; then
      named=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
      [ "$named" != -0 ] || named=0
      [ "$named" = "$from_version" ] ||
        refuse "the base $base is the package of release $named, not of $from_version"
    fi
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1])' "$base" 2>/dev/null ||
      refuse "the base $base is neither a folder nor a zip package"
    base=$(realpath -- "$base")
  else
    refuse "no base folder or package $base"
  fi
  delta_name=release-$version-from-$from_version.zip
  for url in "${base_url%/}" "${mirror_bases[@]}"; do
    check_url_length delta "$url/$delta_name"
  done
  from_versions+=("$from_version")
  from_bases+=("$base")
  delta_names+=("$delta_name")
done

out=$(realpath -m -- "$out")
case "$out/" in "$release"/*) refuse "OUT_DIR must lie outside the release folder" ;; esac
mkdir -p "$out"


# Writes package $2 of the release folder: deflated, with an entry for every folder (empty ones
# too), and at its top the release's manifest, updater.manifest, which lists every file of the
# release with its size and SHA-256 (the updaters remove what the installed release's manifest
# lists and the new one does not); zipfile flags non-ASCII names as UTF-8, which 7-Zip honours. With a base $3 (a release
# folder or a package), the delta from it: the same entries but the files whose bytes the base
# holds at the same name and the folders it holds, unless what is left lies in them.
write_package() {
  parts+=("$2")
  python3 - "$@" <<'PY'
import hashlib, os, sys, time, zipfile
source, target, base = sys.argv[1], sys.argv[2], (sys.argv[3:] or [None])[0]

def walk(top):
    """(name, path) of every folder and file below top in a sorted walk, each folder before
    what it holds; folder names end in "/"."""
    for folder, folders, files in os.walk(top):
        folders.sort()
        relative = os.path.relpath(folder, top)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        if prefix:
            yield prefix, folder
        for name in sorted(files):
            yield prefix + name, os.path.join(folder, name)

def windows_key(name):
    """The name as Windows compares names: each character in upper case, but one whose upper
    case is more than one character, which Windows' table of upper case leaves as it is."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name.rstrip("/"))

def differs(path, size, opener):
    """Whether the file at path holds other bytes than the size bytes that opener reads."""
    if os.path.getsize(path) != size:
        return True
    with open(path, "rb") as mine, opener() as theirs:
        while True:
            chunk = mine.read(1 << 20)
            if chunk != theirs.read(1 << 20):
                return True
            if not chunk:
                return False

entries = list(walk(source))
if base is not None:
    # What the base holds, by key: FOLDER, or a file's size and how to read it.
    FOLDER = "folder"
    held = {}
    if os.path.isdir(base):
        for name, path in walk(base):
            held[windows_key(name)] = FOLDER if name.endswith("/") else \
                (os.path.getsize(path), lambda path=path: open(path, "rb"))
    else:
        package = zipfile.ZipFile(base)
        for info in package.infolist():
            held[windows_key(info.filename)] = FOLDER if info.is_dir() else \
                (info.file_size, lambda info=info: package.open(info))
    wanted = set()
    for name, path in entries:
        what = held.get(windows_key(name))
        if name.endswith("/"):
            new = what != FOLDER
        else:
            new = not isinstance(what, tuple) or differs(path, *what)
        if new:
            parts = name.rstrip("/").split("/")
            wanted.update("/".join(parts[:i]) + "/" for i in range(1, len(parts)))
            wanted.add(name)
    entries = [(name, path) for name, path in entries if name in wanted]

files = []  # (path as the manifest spells it, size, sha256, path on disk), sorted


def manifest(top):
    """The release's manifest: every file of it, whether or not this package carries it, as
    "<size> <sha256> <path>" with backslashes, in UTF-8, sorted by those bytes."""
    for name, path in walk(top):
        if name.endswith("/"):
            continue
        digest = hashlib.sha256()
        with open(path, "rb") as data:
            for chunk in iter(lambda: data.read(1 << 20), b""):
                digest.update(chunk)
        files.append((name.replace("/", "\\").encode("utf-8"), os.path.getsize(path),
                      digest.hexdigest(), path))
    files.sort()
    text = b"updater.exe release manifest, format 1\n"
    for path, size, digest, _ in files:
        text += b"%d %s %s\n" % (size, digest.encode("ascii"), path)
    return text

with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as archive:
    for name, path in entries:
        archive.write(path, name)
    # Dated as the release's newest file, so that the same release folder makes the same bytes.
    newest = max((os.path.getmtime(path) for name, path in walk(source) if not name.endswith("/")),
                 default=315532800)
    stamp = zipfile.ZipInfo("updater.manifest", time.localtime(max(newest, 315532800))[:6])
    stamp.compress_type = zipfile.ZIP_DEFLATED
    listed = manifest(source)
    archive.writestr(stamp, listed)

# With PUBLISH_OBJECTS, the release's files for the updaters that fetch only what they lack: its
# manifest (PUBLISH_MANIFEST), and each file once under its digest, a one-file archive
# <sha256>.zip whose entry is named <sha256> (deflated, or stored where that is no smaller),
# written into PUBLISH_NEW_OBJECTS unless an earlier release wrote it into PUBLISH_OBJECTS. Prints
# how many objects are new, their bytes, and how many the release has.
objects = os.environ.get("PUBLISH_OBJECTS")
if objects:
    with open(os.environ["PUBLISH_MANIFEST"], "wb") as out:
        out.write(listed)
    fresh = os.environ["PUBLISH_NEW_OBJECTS"]
    os.makedirs(fresh)
    new, written, seen = 0, 0, set()
    for _, _, digest, path in files:
        name = digest + ".zip"
        if digest in seen or os.path.exists(os.path.join(objects, name)):
            seen.add(digest)
            continue
        seen.add(digest)
        for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
            with zipfile.ZipFile(os.path.join(fresh, name), "w", method,
                                 strict_timestamps=False) as archive:
                archive.write(path, digest)
                info = archive.infolist()[0]
            if method == zipfile.ZIP_STORED or info.compress_size < info.file_size:
                break
        new += 1
        written += os.path.getsize(os.path.join(fresh, name))
    print(new, written, len(seen))
PY
}

# The files of the base $2 (a release folder or a package) that the release folder $1 no longer
# carries, names compared as Windows compares them: their count, the count of the base's files,
# then their names with backslashes, a line each.
dropped_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
release, base = sys.argv[1], sys.argv[2]

def files(top):
    for folder, _, names in os.walk(top):
        for name in names:
            yield os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "\\")

def key(name):
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)

if os.path.isdir(base):
    held = list(files(base))
else:
    held = [info.filename.replace("/", "\\") for info in zipfile.ZipFile(base).infolist()
            if not info.is_dir() and info.filename != "updater.manifest"]
carried = {key(name) for name in files(release)}
dropped = sorted(name for name in held if key(name) not in carried)
print(len(dropped))
print(len(held))
for name in dropped:
    print(name)
PY
}

manifest_name=release-$version.manifest
# The new objects are written apart and moved into objects/ with the rest, at the end.
new_objects_dir=$out/objects.part
rm -rf -- "$new_objects_dir"
parts+=("$out/$manifest_name.part" "$out/$package_name.part" "$new_objects_dir")
objects_written=$(PUBLISH_OBJECTS=$out/objects PUBLISH_NEW_OBJECTS=$new_objects_dir \
  PUBLISH_MANIFEST=$out/$manifest_name.part write_package "$release" "$out/$package_name.part")
read -r new_objects new_object_bytes release_objects <<<"$objects_written"
signed=()
if [ -n "$key" ]; then
  lines=$(bash "$here/sign-package.sh" "$key" "$out/$package_name.part" "$version")
  while IFS= read -r line; do
    [[ $line == ver=* ]] || signed+=("$line")
  done <<<"$lines"
fi
# [files]: the release's manifest, beside which the objects lie in objects/, with its signed
# lines; updaters that predate it pass over a section they do not know. A manifest URL longer
# than the updaters read leaves it out: the release is then taken by its package.
files_section=("[files]" "ver=$version" "url=${base_url%/}/$manifest_name")
for url in "${base_url%/}" "${mirror_bases[@]}"; do
  if (($(printf %s "$url/$manifest_name" | wc -c) > 254)); then
    echo "publish.sh: warning: the manifest's URL $url/$manifest_name is longer than the 254" \
      "bytes the updater reads; server.ini offers no [files], the updaters take the package" >&2
    files_section=()
  fi
done
if [ -n "$key" ] && ((${#files_section[@]})); then
  lines=$(bash "$here/sign-package.sh" --manifest "$key" "$out/$manifest_name.part" "$version")
  while IFS= read -r line; do
    [[ $line == ver=* ]] || files_section+=("$line")
  done <<<"$lines"
fi
if ((${#files_section[@]})); then
  mirror_lines_of "$manifest_name"
  files_section+=("${mirror_lines[@]}")
fi
# The [delta.BASE_VERSION] sections' lines, with the signed ones of sign-package.sh --delta.
sections=()
for i in "${!from_versions[@]}"; do
  from_version=${from_versions[i]} delta_name=${delta_names[i]}
  write_package "$release" "$out/$delta_name.part" "${from_bases[i]}"
  sections+=("[delta.$from_version]" "from=$from_version" "ver=$version"
    "url=${base_url%/}/$delta_name")
  if [ -n "$key" ]; then
    lines=$(bash "$here/sign-package.sh" --delta "$key" "$out/$delta_name.part" "$from_version" \
      "$version")
    while IFS= read -r line; do
      [[ $line == from=* || $line == ver=* ]] || sections+=("$line")
    done <<<"$lines"
  fi
  mirror_lines_of "$delta_name"
  sections+=("${mirror_lines[@]}")
done
parts+=("$out/$server_name.part")
{
  printf '%s\r\n' "[upgrade]" "ver=$version" "url=$package_url"
  ((${#signed[@]} == 0)) || printf '%s\r\n' "${signed[@]}"
  [ -z "$rollout_given" ] || printf '%s\r\n' "rollout=$rollout"
  [ -z "$report" ] || printf '%s\r\n' "report=$report"
  mirror_lines_of "$package_name"
  ((${#mirror_lines[@]} == 0)) || printf '%s\r\n' "${mirror_lines[@]}"
  ((${#files_section[@]} == 0)) || printf '%s\r\n' "${files_section[@]}"
  ((${#sections[@]} == 0)) || printf '%s\r\n' "${sections[@]}"
  for i in "${!handovers[@]}"; do
    read -r step_old step_new step_signature <<<"${handovers[i]}"
    printf '%s\r\n' "[key.$((i + 1))]" "old=$step_old" "new=$step_new" "signature=$step_signature"
  done
} >"$out/$server_name.part"
# Every file or none, and server.ini, which names the others, last.
mv -f "$out/$package_name.part" "$out/$package_name"
mv -f "$out/$manifest_name.part" "$out/$manifest_name"
mkdir -p "$out/objects"
find "$new_objects_dir" -mindepth 1 -maxdepth 1 -name '*.zip' -exec mv -f -t "$out/objects/" {} +
rmdir -- "$new_objects_dir"
for delta_name in "${delta_names[@]}"; do
  mv -f "$out/$delta_name.part" "$out/$delta_name"
done
mv -f "$out/$server_name.part" "$out/$server_name"
# The chain grows last: a refused or failed run leaves it as it was.
if [ -n "$chain_grows" ]; then
  parts+=("$chain.part")
  for i in "${!handovers[@]}"; do
    read -r step_old step_new step_signature <<<"${handovers[i]}"
    printf '%s\n' "[key.$((i + 1))]" "old=$step_old" "new=$step_new" "signature=$step_signature"
  done >"$chain.part"
  mv -f "$chain.part" "$chain"
fi

echo "release $version${channel:+ for the channel $channel}$([ -n "$key" ] && echo ", signed" ||
  echo ", unsigned"), ready to upload:"
echo "1. $out/$package_name"
echo "   to $package_url"
for mirror_base in "${mirror_bases[@]}"; do
  echo "   and to $mirror_base/$package_name"
done
# The objects and the manifest, which the updaters of this version take before the package.
item=1
if ((${#files_section[@]})); then
  echo "2. $out/objects/: the release's $release_objects objects, $new_objects of them new" \
    "($new_object_bytes bytes)"
  echo "   to ${base_url%/}/objects/ (the objects of earlier releases stay there)"
  for mirror_base in "${mirror_bases[@]}"; do
    echo "   and to $mirror_base/objects/"
  done
  echo "3. $out/$manifest_name"
  echo "   to ${base_url%/}/$manifest_name"
  for mirror_base in "${mirror_bases[@]}"; do
    echo "   and to $mirror_base/$manifest_name"
  done
  item=3
fi
# Each delta after the package, with its size as a share of the package's, rounded to tenths of
# a percent.
package_length=$(stat -c %s -- "$out/$package_name")
for i in "${!delta_names[@]}"; do
  item=$((item + 1))
  delta_length=$(stat -c %s -- "$out/${delta_names[i]}")
  tenths=$(((delta_length * 2000 + package_length) / (2 * package_length)))
  echo "$item. $out/${delta_names[i]}"
  echo "   to ${base_url%/}/${delta_names[i]}"
  for mirror_base in "${mirror_bases[@]}"; do
    echo "   and to $mirror_base/${delta_names[i]}"
  done
  echo "   delta from ${from_versions[i]}: $delta_length bytes, $((tenths / 10)).$((tenths % 10))%" \
    "of the full package"
  # What players at that release lose with the update: a wrong release folder shows here.
  mapfile -t dropped < <(dropped_files "$release" "${from_bases[i]}")
  if ((dropped[0] != 0)); then
    echo "   release $version no longer carries ${dropped[0]} files of release ${from_versions[i]}," \
      "which the update removes:"
    for name in "${dropped[@]:2:10}"; do
      echo "     $name"
    done
    ((dropped[0] <= 10)) || echo "     and $((dropped[0] - 10)) more"
    if ((dropped[0] >= 20 || dropped[0] * 4 >= dropped[1])); then
      echo "publish.sh: warning: release $version drops ${dropped[0]} of the ${dropped[1]} files" \
        "of release ${from_versions[i]}; is $release the right release folder?" >&2
    fi
  fi
done
# Where the updaters look for server.ini: every address of the release's own client.ini, in
# the order they try them.
echo "$((item + 1)). then $out/$server_name"
print_server_ini_addresses
if ((${#player_keys[@]})); then
  echo "note: the release's client.ini sets $(IFS=,; echo "${player_keys[*]}" | sed 's/,/, /g')," \
    "which updates leave as each machine has it (settings/player_keys.h)"
fi
if [ -n "$chain_grows" ]; then
  echo "the key handover is added to $chain: keep it with the keys' records (not on the server),"
  echo "and publish every later release with --chain $chain"
fi
