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

}  // namespace

std::string CheckUrlKey(int number)
{
    return number == 1 ? std::string("url") : "url" + std::to_string(number);
}

CheckSettings ParseCheckSettings(const CheckValues& values)
{
    CheckSettings check;
    for (int number = 1; number <= kMostCheckUrls; ++number) {
        const std::optional<std::string>& url = values.urls[number - 1];
        if (IsUsable(url)) {
            check.urls.push_back(*url);
        } else if (url && (number == 1 || !url->empty())) {
            check.refused.push_back("settings: [air] " + CheckUrlKey(number) +
                                    "= is not an http:// or https:// address that can be passed "
                                    "on (a blank, a quote, a comment after it, ...); passed over");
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
    return std::nullopt;
}
