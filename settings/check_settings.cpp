#include "settings/check_settings.h"

#include "settings/url_text.h"

#include <algorithm>

namespace {

// Usable as an address of server.ini: present, not empty, and nothing curl.exe must not get.
bool IsUsable(const std::optional<std::string>& url)
{
    return url && !url->empty() && !IsUrlRefused(*url);
}

std::optional<int> ParseSeconds(const std::string& text)
{
    if (text.empty() || text.size() > 2 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds < kLeastCheckSeconds || seconds > kMostCheckSeconds)
        return std::nullopt;
    return seconds;
}

// The usable addresses of `urls`, those of the channel `channel` (the default one when empty),
// in order; each refused one named in `refused`. Only the default channel must have its url=.
std::vector<std::string> UsableUrls(const CheckUrlValues& urls, std::string_view channel,
                                    std::vector<std::string>& refused)
{
    std::vector<std::string> usable;
    for (int number = 1; number <= kMostCheckUrls; ++number) {
        const std::optional<std::string>& url = urls[number - 1];
        if (IsUsable(url)) {
            usable.push_back(*url);
        } else if (url && ((number == 1 && channel.empty()) || !url->empty())) {
            refused.push_back("settings: [air] " + CheckUrlKey(number, channel) +
                              "= is not an http:// or https:// address that can be passed on (a "
                              "blank, a quote, a comment after it, ...); passed over");
        }
    }
    return usable;
}

}  // namespace

bool IsChannelName(std::string_view name)
{
    return !name.empty() && name.size() <= kMostChannelCharacters &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
           });
}

std::string CheckUrlKey(int number, std::string_view channel)
{
    std::string key = number == 1 ? std::string("url") : "url" + std::to_string(number);
    if (!channel.empty())
        key.append(".").append(channel);
    return key;
}

CheckSettings ParseCheckSettings(const CheckValues& values)
{
    CheckSettings check;
    check.urls = UsableUrls(values.urls, {}, check.refused);
    if (values.channel && !values.channel->empty()) {
        const std::string& channel = *values.channel;
        if (!IsChannelName(channel)) {
            check.refused.push_back("settings: [air] channel= is not a name of letters, digits "
                                    "and '-' of at most 32 characters; the default channel stands");
        } else if (std::vector<std::string> urls =
                       UsableUrls(values.channelUrls, channel, check.refused);
                   urls.empty()) {
            check.refused.push_back("settings: [air] channel=" + channel +
                                    " is a channel that client.ini names no usable address of (" +
                                    CheckUrlKey(1, channel) + "=); the default channel stands");
        } else {
            check.urls = std::move(urls);
            check.channel = channel;
        }
    }
    if (values.timeout && !values.timeout->empty()) {
        if (const std::optional<int> seconds = ParseSeconds(*values.timeout))
            check.seconds = *seconds;
        else
            check.refused.push_back("settings: [air] timeout= is not a number of seconds from " +
                                    std::to_string(kLeastCheckSeconds) + " to " +
                                    std::to_string(kMostCheckSeconds) + "; the default " +
                                    std::to_string(kDefaultCheckSeconds) + " s stands");
    }
    return check;
}

std::optional<std::string> ReleaseCheckProblem(const CheckValues& values)
{
    if (!values.urls[0])
        return std::string("its client.ini has no [air] url, so no later run could check for "
                           "an update");
    if (!IsUsable(values.urls[0]))
        return std::string("its client.ini's [air] url is not an http:// or https:// address "
                           "that can be passed on, so no later run could check for an update");
    for (int number = 2; number <= kMostCheckUrls; ++number) {
        const std::optional<std::string>& url = values.urls[number - 1];
        if (url && !url->empty() && IsUrlRefused(*url))
            return "its client.ini's [air] " + CheckUrlKey(number) +
                   " is not an http:// or https:// address that can be passed on";
    }
    // The channel this machine is on must keep a way that can be taken, as the default does.
    if (values.channel && IsChannelName(*values.channel)) {
        for (int number = 1; number <= kMostCheckUrls; ++number) {
            const std::optional<std::string>& url = values.channelUrls[number - 1];
            if (url && !url->empty() && IsUrlRefused(*url))
                return "its client.ini's [air] " + CheckUrlKey(number, *values.channel) +
                       " is not an http:// or https:// address that can be passed on";
        }
    }
    return std::nullopt;
}
