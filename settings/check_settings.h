#pragma once
// What client.ini's [air] section says about the check: the addresses of server.ini, tried in
// order, and how long the check may hold the application's start. Free of the system
// (publish.sh's check of a release's client.ini is built from it natively);
// settings/client_settings.h reads the file.
#include <array>
#include <optional>
#include <string>
#include <vector>

// [air] url, then url2= to url9=.
inline constexpr int kMostCheckUrls = 9;

// [air] timeout=: the seconds from the updater's start within which the check of server.ini
// (every address of it together) has its answer or is given up.
inline constexpr int kDefaultCheckSeconds = 10;
inline constexpr int kLeastCheckSeconds = 2;
inline constexpr int kMostCheckSeconds = 60;

// The keys of [air] as read: missing, or the value as the profile calls give it.
struct CheckValues {
    std::array<std::optional<std::string>, kMostCheckUrls> urls;  // url, url2, ..., url9
    std::optional<std::string> timeout;
};

// The section of client.ini that holds them.
inline constexpr const char* kCheckSection = "air";

// The key of url number `number` (1 to kMostCheckUrls): "url", "url2", ...
std::string CheckUrlKey(int number);

// The keys of [air], each as `read(key)` gives it (a key name as a C string; missing or the
// value), whatever reads the file: the system's profile calls, or publish.sh's check.
template <class Read>
CheckValues ReadCheckValuesWith(Read read)
{
    CheckValues values;
    for (int number = 1; number <= kMostCheckUrls; ++number)
        values.urls[number - 1] = read(CheckUrlKey(number).c_str());
    values.timeout = read("timeout");
    return values;
}

struct CheckSettings {
    // The addresses that may be handed to curl.exe, in the order they are tried.
    std::vector<std::string> urls;
    int seconds = kDefaultCheckSeconds;
    // A line for the log for each value that is not used.
    std::vector<std::string> refused;
};

// The settings that `values` make: every url that is present, not empty and not refused
// (IsUrlRefused), in order; timeout= a decimal number of seconds from kLeastCheckSeconds to
// kMostCheckSeconds without a sign or leading zero, else the default. A refused value is left
// out and named in `refused`.
CheckSettings ParseCheckSettings(const CheckValues& values);

// Why the client.ini that a release brings would leave the next run without a check: its
// url= is missing, empty or refused, or a url2= to url9= it holds is refused. Nothing when the
// next run can check as this one did.
std::optional<std::string> ReleaseCheckProblem(const CheckValues& values);
