#pragma once
// The texts of a download that depend on nothing but their inputs: URL checks, the name a
// download is kept under and the download tool's command line. Free of the system (also
// compiled natively for fuzzing).
#include "settings/url_text.h"

#include <cstdint>
#include <string>
#include <string_view>

// The extension under which the archive at `url` is kept, after the updater's own name for a
// download (CProgramFolder::DownloadPath): the archive extension (".zip", ".7z", ".tar", ...;
// the table's own spelling) that the text after the URL's last '/' ends in, or ".zip" when it
// ends in none. The URL chooses nothing else, so a download can never land on, nor its removal
// delete, a file of the program folder.
std::string ArchiveExtensionOfUrl(std::string_view url);

// `argument` enclosed in double quotes.
std::string QuoteArgument(std::string_view argument);

// What the download tool is told: "-q" (no configuration file of the user's or beside the
// tool changes the run), "--globoff" (brackets and braces in a URL are not expanded into many
// transfers), only http and https, redirects included (at most 5), a connection
// given up after kConnectSeconds, a transfer given up once it has received nothing for
// kStallSeconds, an HTTP error answer counted as a failed download, and, when `maxBytes` is
// not 0, no file larger than that (the tool can only tell when the size is announced).
inline constexpr int kConnectSeconds = 20;
inline constexpr int kStallSeconds = 30;

// The updater's own version, as the servers see it in the user agent.
inline constexpr int kUpdaterVersion = 1;

// The user agent of every request: which updater asks, and which version it has installed,
// "updater/1 (version 5)", so that a publisher can tell from the server's log which versions
// are out there. Nothing else about the machine or the player.
std::string UserAgent(int installedVersion);

// "curl.exe" <options> --user-agent "<UserAgent(installedVersion)>" -o "<outputPath>" "<url>",
// with the options above; with `continueFile`, also "-C -": the tool asks for the bytes after
// those the file holds (a range request) and appends them. `routeOptions` (from a blank on: the
// proxy, network/proxy_choice.h) come before the user agent.
std::string DownloadCommandLine(std::string_view outputPath, std::string_view url,
                                std::uint64_t maxBytes, int installedVersion,
                                bool continueFile = false, std::string_view routeOptions = {});

// The same options for every transfer that the list file `listPath` names (AppendTransfer),
// one after another in one run of the tool, which gives up at the first that fails
// ("--fail-early") with that transfer's exit code; `routeOptions` as above.
std::string ListedDownloadsCommandLine(std::string_view listPath, std::uint64_t maxBytes,
                                       int installedVersion, std::string_view routeOptions = {});

// Appends to `list`, a list of transfers for the download tool's "-K", the lines of one: the
// URL and the file it is written to, each in double quotes, a backslash doubled (neither may hold
// a double quote or a line's end: a URL that IsUrlRefused passes, and a Windows path, hold none).
void AppendTransfer(std::string& list, std::string_view url, std::string_view path);

// The URL of the object named `object` ("<sha256>.zip") beside the file at `url` (a release's
// manifest): in the folder "objects/" of the folder that the URL's path names, before any query.
std::string ObjectUrl(std::string_view url, std::string_view object);

// What curl documents for its exit code `exitCode`, in a few words ("HTTP error" for 22,
// "time limit" for 28, ...); null for 0 and for a code it does not document.
const char* CurlExitMeaning(std::uint32_t exitCode);
