// What the updater makes of a client.ini through its own reads (the system's profile calls) and
// rules, for the tests of publish.sh, whose check must take exactly what the updater uses.
//   client_ini_reads CLIENT_INI [--updater NAME]... [--channel NAME]
// Prints, a line each, in UTF-8: "refused: TEXT" for each value the updater does not use, and
// why it would drop a release that brings the file; "app: NAME", the program it starts; "url:
// URL" for each address of server.ini in the order it tries them; "pubkey: KEY" for the key it
// reads, when not empty. The updater's own names are updater.exe and each NAME. With
// --channel, the file is read as by a machine whose own channel= is NAME (an update gives the
// release's file the machine's channel; an empty NAME is the default channel). Exits 0, or 2
// on a wrong call.
#include "platform/module.h"
#include "settings/client_keys.h"
#include "platform/profile.h"
#include "release/release_check.h"
#include "settings/check_settings.h"
#include "settings/client_settings.h"
#include "settings/run_settings.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return "";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          size, nullptr, nullptr);
    return text;
}

void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2 || argc % 2 != 0)
        return 2;
    const std::wstring path = argv[1];
    const std::optional<std::string> ansiPath = platform::ExactAnsiSpelling(path);
    if (!ansiPath)
        return 2;
    std::vector<std::wstring> own = {L"updater.exe"};
    std::optional<std::string> channel;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::wstring(argv[i]) == L"--channel") {
            channel = platform::ExactAnsiSpelling(argv[i + 1]);
            if (!channel)
                return 2;
            continue;
        }
        if (std::wstring(argv[i]) != L"--updater")
            return 2;
        own.emplace_back(argv[i + 1]);
    }

    const RunSettings run =
        ParseRunSettings(ReadRunValues(path), &platform::ExactAnsiSpelling, own);
    for (const std::string& refused : run.refused)
        PrintLine("refused: " + refused);
    CheckValues values = ReadCheckValues(*ansiPath);
    if (channel) {
        values.channel = *channel;
        ReadChannelUrlsWith(
            [&ansiPath](const char* key) {
                return platform::ReadProfileTextIfPresent(kCheckSection, key, ansiPath->c_str());
            },
            values);
    }
    if (const std::optional<std::string> problem = ReleaseCheckProblem(values))
        PrintLine("refused: " + *problem);
    const CheckSettings check = ParseCheckSettings(values);
    for (const std::string& refused : check.refused)
        PrintLine("refused: " + refused);
    const std::optional<std::string> key =
        platform::ReadProfileTextIfPresent(kReleaseKeySection, kReleaseKeyName, ansiPath->c_str());
    if (key && !key->empty() && ReadReleaseKey(key).state != ReleaseKeyState::Usable)
        PrintLine("refused: [upgrade] pubkey= is no usable key");

    PrintLine("app: " + Utf8(run.application));
    for (const std::string& url : check.urls)
        PrintLine("url: " + url);
    if (key && !key->empty())
        PrintLine("pubkey: " + *key);
    return std::fflush(stdout) == 0 ? 0 : 2;
}
