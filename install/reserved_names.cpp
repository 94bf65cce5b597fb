#include "install/reserved_names.h"

#include "platform/file_find.h"
#include "platform/wide_path.h"

std::optional<OwnNameClash> FindOwnNameClash(const CProgramFolder& folder)
{
    const std::wstring release = folder.LongPath(OwnName::Temp);
    const std::wstring program = folder.ExtendedWide();
    const std::vector<std::wstring> own = folder.UpdaterNames();
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(release, L"*").c_str(), 0))
        return std::nullopt;
    BOOL more;
    do {
        more = finder.FindNextFile();
        const std::wstring entry = finder.GetFileName();
        if (finder.IsDots())
            continue;
        if (IsReservedName(entry))
            return OwnNameClash{entry, entry};
        // A name without wildcards (no short name holds one) finds the one entry it reaches,
        // under its long name.
        CFileFind reached;
        if (entry.find_first_of(L"*?<>\"") != std::wstring::npos ||
            !reached.FindFile(platform::JoinPath(program, entry).c_str(), 0))
            continue;
        reached.FindNextFile();
        const std::wstring name = reached.GetFileName();
        const std::wstring key = platform::NameKey(name);
        if (key == platform::NameKey(entry))
            continue;
        bool taken = IsReservedName(name) ||
                     key == platform::NameKey(std::wstring(NameOf(OwnName::Manifest)));
        for (const std::wstring& updater : own)
            taken = taken || key == platform::NameKey(updater);
        if (taken)
            return OwnNameClash{entry, name};
    } while (more);
    return std::nullopt;
}

std::string DescribeClash(const OwnNameClash& clash)
{
    const std::string entry = platform::AnsiForLog(clash.entry);
    if (clash.own == clash.entry)
        return entry + ", a name the updater keeps for itself";
    return entry + ", another spelling (a short name) of " + platform::AnsiForLog(clash.own) +
           ", which the updater keeps for itself";
}
