#pragma once
// The check of the client.ini that a release brings, as publish.sh runs it before anything is
// written: each value that the updaters judge is read as their profile calls read it
// (settings/profile_text.h) and judged by their own rules (settings/run_settings.h,
// settings/check_settings.h, release/release_text.h), so that what it lets through, every
// updater uses. Where a player's machine could read a value otherwise than the test machines
// (another code page, an encoding Windows reads otherwise than Wine), the value is refused.
// Free of the system.
#include "settings/own_names.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The name under which every updater is shipped, one of its own names wherever it runs.
inline constexpr std::wstring_view kShippedUpdaterName = NameOf(OwnName::Updater);

struct ReleaseIniReport {
    // Why the updaters would not use a value, or would drop the release, one sentence each in
    // UTF-8; empty when they use all of it.
    std::vector<std::string> problems;
    // The program that the updaters start after the update: app=, or the default.
    std::wstring application;
    // The addresses of server.ini that the next run checks on the channel asked for (the
    // default one when none is), in the order it tries them.
    std::vector<std::string> urls;
    // Whether the channel asked for has addresses of its own; a machine on a channel the file
    // does not name takes the default channel's.
    bool channelNamed = false;
    // The channels that the file names (url.NAME= to url9.NAME=), in lowercase, in its order.
    std::vector<std::string> channels;
    // "[section] key" for each key of the machine's own (settings/player_keys.h) that the file
    // holds: an update never installs it, each machine keeps its own.
    std::vector<std::string> playerKeys;
    // The value of every [upgrade] pubkey= that is not empty, in the file's order (the key a
    // signed release hands over, and none that could hide behind it).
    std::vector<std::string> keys;
};

// Checks the client.ini of the bytes `bytes` for a release whose updater, wherever it runs, has
// one of the names `updaterNames` or kShippedUpdaterName (ASCII letters in any case): [run] as
// ParseRunSettings takes it (wait= spelled in ASCII, which every ANSI code page spells alike),
// [air] as ReleaseCheckProblem and ParseCheckSettings take it, on the default channel and, for
// each channel that it names (url.NAME= to url9.NAME=), on that channel, and each [upgrade]
// pubkey= as a key that ParseReleaseKeyText reads. A channel that it names must have a usable
// address, and a key that names a channel no updater can be on (IsChannelName) is refused too.
// `channel` (empty: the default one) is the channel whose addresses the report lists. Also refused: a file Windows may read otherwise than Wine
// (a UTF-8 byte order mark, UTF-16 big-endian or of an odd length), a checked value that the
// updaters' reads cut (longer than 254 characters, or 255 for [run]; between quotes, Wine cuts
// one more), an [air] value outside ASCII, and an app= outside ASCII in a file without a byte
// order mark (each code page spells it otherwise).
ReleaseIniReport CheckReleaseIni(std::string_view bytes,
                                 std::span<const std::wstring> updaterNames,
                                 std::string_view channel = {});

// The bytes that every updater.exe carries and no other program does: its self-check argument
// as the wide text it is started with (UTF-16 LE).
std::string UpdaterMark();

// UTF-16 code units (in wchar_t, of any width) as UTF-8; a lone surrogate as U+FFFD.
std::string Utf8FromUnits(std::wstring_view units);
