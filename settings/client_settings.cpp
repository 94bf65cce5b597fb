#include "settings/client_settings.h"

#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "settings/client_keys.h"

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
    client.repair = platform::ReadProfileText("upgrade", "repair", path.c_str()) == "1";
    client.progress = platform::ReadProfileText("upgrade", "progress", path.c_str()) == "1";
    client.title = platform::ReadProfileText("upgrade", "title", path.c_str());
    client.reportsRefused = ReportsRefusedByPlayer(path);
    return client;
}

bool ReportsRefusedByPlayer(const std::string& path)
{
    const std::optional<std::string> report =
        platform::ReadProfileTextIfPresent("upgrade", "report", path.c_str());
    return report && !report->empty() && *report != "1";
}

std::vector<std::wstring> OwnFileNames(const CProgramFolder& folder)
{
    std::vector<std::wstring> names;
    if (folder.UpdaterName().empty())
        return names;
    names.push_back(folder.UpdaterName());
    const std::wstring shortPath = platform::ShortPathOf(folder.UpdaterPath());
    if (!shortPath.empty())
        names.push_back(shortPath.substr(shortPath.rfind(L'\\') + 1));
    return names;
}

RunSettings ReadRunSettingsOf(const std::wstring& clientIni, const CProgramFolder& folder)
{
    // A bare file name would be looked for in the Windows folder.
    if (folder.Wide().empty())
        return RunSettings();
    const RunValues values = ReadRunValues(clientIni);
    // Any other spelling that reaches the running program's file (a link, a short form) is one
    // of its names too.
    std::vector<std::wstring> own = OwnFileNames(folder);
    for (const std::wstring& name : {values.app.value_or(L""), std::wstring(kDefaultApplication)}) {
        if (!name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos &&
            platform::IsSameFile(folder.Wide() + name, folder.UpdaterPath()))
            own.push_back(name);
    }
    return ParseRunSettings(values, &platform::ExactAnsiSpelling, own);
}

RunSettings ReadRunSettings(const CProgramFolder& folder)
{
    return ReadRunSettingsOf(folder.WidePath(OwnName::ClientIni), folder);
}
