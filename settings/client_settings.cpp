#include "settings/client_settings.h"

#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "release/release_text.h"

CheckValues ReadCheckValues(const std::string& path)
{
    return ReadCheckValuesWith([&path](const char* key) {
        return platform::ReadProfileTextIfPresent(kCheckSection, key, path.c_str());
    });
}

RunValues ReadRunValues(const std::wstring& path)
{
    return ReadRunValuesWith([&path](const wchar_t* key) {
        return platform::ReadProfileTextWide(kRunSection, key, path);
    });
}

ClientSettings ReadClientSettings(const std::string& path)
{
    ClientSettings client;
    client.check = ParseCheckSettings(ReadCheckValues(path));
    client.version = platform::ReadProfileInt("upgrade", "ver", 0, path.c_str());
    client.keyText =
        platform::ReadProfileTextIfPresent(kReleaseKeySection, kReleaseKeyName, path.c_str());
    client.log = platform::ReadProfileInt("upgrade", "log", 0, path.c_str()) == 1;
    client.progress = platform::ReadProfileText("upgrade", "progress", path.c_str()) == "1";
    client.title = platform::ReadProfileText("upgrade", "title", path.c_str());
    return client;
}

std::vector<std::wstring> OwnFileNames()
{
    const std::wstring running = platform::ModuleFileNameWide();
    std::vector<std::wstring> names;
    if (running.empty())
        return names;
    names.push_back(running.substr(running.rfind(L'\\') + 1));
    const std::wstring shortPath = platform::ShortPathOf(running);
    if (!shortPath.empty())
        names.push_back(shortPath.substr(shortPath.rfind(L'\\') + 1));
    return names;
}

RunSettings ReadRunSettings(const std::wstring& programFolder)
{
    // A bare file name would be looked for in the Windows folder.
    if (programFolder.empty())
        return RunSettings();
    const RunValues values = ReadRunValues(programFolder + L"client.ini");
    // Any other spelling that reaches the running program's file (a link, a short form) is one
    // of its names too.
    std::vector<std::wstring> own = OwnFileNames();
    const std::wstring running = platform::ModuleFileNameWide();
    for (const std::wstring& name : {values.app.value_or(L""), std::wstring(kDefaultApplication)}) {
        if (!name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos &&
            platform::IsSameFile(programFolder + name, running))
            own.push_back(name);
    }
    return ParseRunSettings(values, &platform::ExactAnsiSpelling, own);
}
