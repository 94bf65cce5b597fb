// client-ini-check: publish.sh's check of the client.ini that a release brings, built from the
// updater's own reading code (natively by publish.sh on Linux, as bin/client-ini-check.exe by
// CMake for Windows).
//
//   client-ini-check CLIENT_INI [--updater NAME]... [--updater-if FILE]... [--channel NAME]
//     Prints, a line each, in UTF-8: "updater: NAME" for each FILE that is an updater (NAME is
//     its file name, then one of the updater's names, as each NAME is); "problem: TEXT" for
//     each value the updaters would not use or that would make them drop the release; then
//     "app: NAME" (the program they start), "url: URL" for each address of server.ini in the
//     order they try them on the channel NAME (the default channel without --channel; a
//     channel the file does not name is the default one), "channel: NAME" for each channel that
//     the file names (in lowercase), "pubkey: KEY" for each [upgrade] pubkey= that is not
//     empty, and "player-key: [SECTION] KEY" for each key of the machine's own that it holds.
//     Exit status 0 without a problem, 1 with one, 2 when a file cannot be read.
//   client-ini-check --sources-digest
//     Prints the digest of the sources it was built from (publish/client-ini-check.sources).
#include "publish/release_ini_check.h"
#include "settings/profile_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifndef CLIENT_INI_CHECK_SOURCES
#include "client_ini_check_sources.h"
#endif

namespace {

#ifdef _WIN32
using Argument = std::wstring;
std::wstring UnitsOf(const Argument& argument) { return argument; }
std::string Printable(const Argument& argument) { return Utf8FromUnits(argument); }
#else
using Argument = std::string;
std::wstring UnitsOf(const Argument& argument) { return DecodeUtf8(argument); }
std::string Printable(const Argument& argument) { return argument; }
#endif

void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

// Whether the file at `path` is a Windows program that carries the updater's mark; nothing
// when it cannot be read. Read in pieces: a release's other files may be large.
std::optional<bool> IsUpdater(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string mark = UpdaterMark();
    std::string window;
    std::vector<char> piece(1 << 20);
    bool first = true;
    while (file) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        window.append(piece.data(), static_cast<std::size_t>(file.gcount()));
        if (first && window.size() >= 2 && window.compare(0, 2, "MZ") != 0)
            return false;
        first = first && window.size() < 2;
        if (window.find(mark) != std::string::npos)
            return true;
        if (window.size() >= mark.size())
            window.erase(0, window.size() - mark.size() + 1);
    }
    if (file.bad())
        return std::nullopt;
    return false;
}

int Usage()
{
    std::fputs("usage: client-ini-check CLIENT_INI [--updater NAME]... [--updater-if FILE]... "
               "[--channel NAME]\n"
               "       client-ini-check --sources-digest\n",
               stderr);
    return 2;
}

int Run(const std::vector<Argument>& arguments)
{
    if (arguments.size() == 1 && UnitsOf(arguments[0]) == L"--sources-digest") {
        PrintLine(CLIENT_INI_CHECK_SOURCES);
        return 0;
    }
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] == '-')
        return Usage();
    std::vector<std::wstring> updaterNames;
    std::vector<std::string> lines;
    std::string channel;
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::wstring option = UnitsOf(arguments[i]);
        if (i + 1 >= arguments.size() ||
            (option != L"--updater" && option != L"--updater-if" && option != L"--channel"))
            return Usage();
        const Argument& value = arguments[i + 1];
        if (option == L"--updater") {
            updaterNames.push_back(UnitsOf(value));
            continue;
        }
        if (option == L"--channel") {
            channel = Utf8FromUnits(UnitsOf(value));
            continue;
        }
        const std::filesystem::path path(value);
        const std::optional<bool> updater = IsUpdater(path);
        if (!updater) {
            std::fprintf(stderr, "client-ini-check: cannot read %s\n", Printable(value).c_str());
            return 2;
        }
        if (*updater) {
#ifdef _WIN32
            const Argument name = path.filename().wstring();
#else
            const Argument name = path.filename().string();
#endif
            updaterNames.push_back(UnitsOf(name));
            lines.push_back("updater: " + Printable(name));
        }
    }
    const std::optional<std::string> bytes = ReadWhole(std::filesystem::path(arguments[0]));
    if (!bytes) {
        std::fprintf(stderr, "client-ini-check: cannot read %s\n", Printable(arguments[0]).c_str());
        return 2;
    }
    const ReleaseIniReport report = CheckReleaseIni(*bytes, updaterNames, channel);
    for (const std::string& problem : report.problems)
        lines.push_back("problem: " + problem);
    lines.push_back("app: " + Utf8FromUnits(report.application));
    for (const std::string& url : report.urls)
        lines.push_back("url: " + url);
    for (const std::string& name : report.channels)
        lines.push_back("channel: " + name);
    for (const std::string& key : report.keys)
        lines.push_back("pubkey: " + key);
    for (const std::string& key : report.playerKeys)
        lines.push_back("player-key: " + key);
    for (const std::string& line : lines)
        PrintLine(line);
    return std::fflush(stdout) == 0 ? (report.problems.empty() ? 0 : 1) : 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return Run(std::vector<Argument>(argv + 1, argv + argc));
}
