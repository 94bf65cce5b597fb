#include "settings/program_folder.h"

#include "platform/module.h"
#include "platform/wide_path.h"
#include "settings/module_folder.h"

#include <utility>

namespace {

// What a self-update keeps beside the running updater: the new one it takes out of a release,
// and the one it set aside.
constexpr std::wstring_view kNewSuffix = L".new";
constexpr std::wstring_view kOldSuffix = L".old";


}  // namespace

CProgramFolder CProgramFolder::OfRunningUpdater()
{
    const std::wstring running = platform::ModuleFileNameWide();
    return CProgramFolder(GetModuleFolderWide(), GetAnsiProgramFolder(),
                          running.substr(running.rfind(L'\\') + 1));
}

CProgramFolder::CProgramFolder(std::wstring wide, std::optional<std::string> ansi,
                               std::wstring updater)
    : m_wide(std::move(wide)), m_ansi(std::move(ansi)), m_updater(std::move(updater))
{
}

std::wstring CProgramFolder::ExtendedWide() const
{
    return platform::ExtendedPath(m_wide);
}

std::string CProgramFolder::Path(OwnName name) const
{
    return Ansi() + NarrowNameOf(name);
}

std::wstring CProgramFolder::WidePath(OwnName name) const
{
    return m_wide + std::wstring(NameOf(name));
}

std::wstring CProgramFolder::LongPath(OwnName name) const
{
    return platform::ExtendedPath(WidePath(name));
}

std::string CProgramFolder::NameForLog(OwnName name)
{
    return NarrowNameOf(name);
}

std::string CProgramFolder::PathInTemp(OwnName name) const
{
    return Path(OwnName::Temp) + "\\" + NarrowNameOf(name);
}

std::wstring CProgramFolder::WidePathInTemp(OwnName name) const
{
    return WidePath(OwnName::Temp) + L'\\' + std::wstring(NameOf(name));
}

std::wstring CProgramFolder::LongPathInTemp(OwnName name) const
{
    return platform::JoinPath(LongPath(OwnName::Temp), std::wstring(NameOf(name)));
}

std::string CProgramFolder::DownloadPath(std::string_view extension) const
{
    return Path(OwnName::Download) + std::string(extension);
}

std::string CProgramFolder::PartialPath(std::string_view digest) const
{
    return Path(OwnName::Partial) + std::string(digest);
}

std::wstring CProgramFolder::PartialPrefix()
{
    return std::wstring(NameOf(OwnName::Partial));
}

std::wstring CProgramFolder::UpdaterPath() const
{
    return m_wide + m_updater;
}

std::wstring CProgramFolder::UpdaterNewPath() const
{
    return UpdaterPath() + std::wstring(kNewSuffix);
}

std::wstring CProgramFolder::UpdaterOldPath() const
{
    return UpdaterPath() + std::wstring(kOldSuffix);
}

std::wstring CProgramFolder::UpdaterInTemp() const
{
    return platform::JoinPath(LongPath(OwnName::Temp), m_updater);
}

std::vector<std::wstring> CProgramFolder::UpdaterNames() const
{
    return {m_updater, m_updater + std::wstring(kNewSuffix), m_updater + std::wstring(kOldSuffix)};
}

std::wstring CProgramFolder::Aside(const std::wstring& path, int number)
{
    return path + L'.' + static_cast<wchar_t>(L'0' + number);
}
