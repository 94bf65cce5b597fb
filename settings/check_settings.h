#pragma once
// What client.ini's [air] section says about the check: the addresses of server.ini, tried in
// order, the channel they are taken for, and how long the check may hold the application's
// start. Free of the system
// (publish.sh's check of a release's client.ini is built from it natively);
// settings/client_settings.h reads the file.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// [air] url, then url2= to url9=.
inline constexpr int kMostCheckUrls = 9;

// [air] timeout=: the seconds from the updater's start within which the check of server.ini
// (every address of it together) has its answer or is given up.
inline constexpr int kDefaultCheckSeconds = 10;
inline constexpr int kLeastCheckSeconds = 2;
inline constexpr int kMostCheckSeconds = 60;

// [air] channel=: a name of ASCII letters, digits and '-', at most this long.
inline constexpr std::size_t kMostChannelCharacters = 32;

using CheckUrlValues = std::array<std::optional<std::string>, kMostCheckUrls>;

// The keys of [air] as read: missing, or the value as the profile calls give it.
struct CheckValues {
    CheckUrlValues urls;  // url, url2, ..., url9: the default channel
    std::optional<std::string> timeout;
    std::optional<std::string> channel;
    // url.NAME, url2.NAME, ..., url9.NAME of the channel `channel` names; all missing when it
    // is no channel's name.
    CheckUrlValues channelUrls;
};

// The section of client.ini that holds them.
inline constexpr const char* kCheckSection = "air";

// Whether `name` is a channel's name: 1 to kMostChannelCharacters ASCII letters, digits and '-'.
bool IsChannelName(std::string_view name);

// The key of url number `number` (1 to kMostCheckUrls) of the default channel ("url", "url2",
// ...) or, when `channel` is not empty, of that channel ("url.beta", "url2.beta", ...).
std::string CheckUrlKey(int number, std::string_view channel = {});

// The addresses of the channel that `values.channel` names, each as `read(key)` gives it, into
// `values.channelUrls`; none when it names no channel.
template <class Read>
void ReadChannelUrlsWith(Read read, CheckValues& values)
{
    values.channelUrls = {};
    if (!values.channel || !IsChannelName(*values.channel))
        return;
    for (int number = 1; number <= kMostCheckUrls; ++number)
        values.channelUrls[number - 1] = read(CheckUrlKey(number, *values.channel).c_str());
}

// The keys of [air], each as `read(key)` gives it (a key name as a C string; missing or the
// value), whatever reads the file: the system's profile calls, or publish.sh's check.
template <class Read>
CheckValues ReadCheckValuesWith(Read read)
{
    CheckValues values;
    for (int number = 1; number <= kMostCheckUrls; ++number)
        values.urls[number - 1] = read(CheckUrlKey(number).c_str());
    values.timeout = read("timeout");
    values.channel = read("channel");
    ReadChannelUrlsWith(read, values);
    return values;
}

struct CheckSettings {
    // The addresses that may be handed to curl.exe, in the order they are tried.
    std::vector<std::string> urls;
    // The channel they belong to, as channel= spells it; empty for the default channel.
    std::string channel;
    int seconds = kDefaultCheckSeconds;
    // A line for the log for each value that is not used.
    std::vector<std::string> refused;
};

// The settings that `values` make: the addresses of the channel that channel= names, when it is
// a channel's name (IsChannelName) and any url.NAME= to url9.NAME= of it can be used, else of
// the default channel, url= to url9= (an empty channel= is the default channel): every url that
// is present, not empty and not refused (IsUrlRefused), in order; timeout= a decimal number of
// seconds from kLeastCheckSeconds to kMostCheckSeconds without a sign or leading zero, else the
// default. A refused value is left out and named in `refused`, and so is a channel= that is no
// name or names a channel without a usable address (the default channel stands).
CheckSettings ParseCheckSettings(const CheckValues& values);

// Why the client.ini that a release brings would leave the next run without a check, or on a
// way that it cannot take: its url= is missing, empty or refused, a url2= to url9= it holds is
// refused, or a url.NAME= to url9.NAME= it holds of the channel that channel= names is refused.
// Nothing when the next run can check as this one did. (A release that names no address of the
// channel leaves the machine on the default channel.)
std::optional<std::string> ReleaseCheckProblem(const CheckValues& values);
