#include "install/reserved_names.h"

#include "install/removal_plan.h"
#include "platform/file_find.h"
#include "platform/wide_path.h"

namespace {

// Generated from reserved-names.txt at configure time.
constexpr std::wstring_view kReservedNames[] = {
#include "install/reserved_names.inc"
};

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

bool SameAscii(std::wstring_view name, std::wstring_view listed)
{
    if (name.size() != listed.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (LowerAscii(name[i]) != LowerAscii(listed[i]))
            return false;
    }
    return true;
}

}  // namespace

bool IsReservedName(std::wstring_view name)
{
    for (std::wstring_view listed : kReservedNames) {
        const bool prefix = !listed.empty() && listed.back() == L'*';
        if (prefix) {
            listed.remove_suffix(1);
            if (name.size() >= listed.size() && SameAscii(name.substr(0, listed.size()), listed))
                return true;
        } else if (SameAscii(name, listed)) {
            return true;
        }
    }
    return false;
}

std::optional<OwnNameClash> FindOwnNameClash(const std::wstring& release,
                                             const std::wstring& program,
                                             const std::vector<std::wstring>& own)
{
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
                     key == platform::NameKey(platform::WideFromAnsi(kManifestName));
        for (const std::wstring& updater : own) {
            for (const wchar_t* suffix : {L"", L".new", L".old"})
                taken = taken || key == platform::NameKey(updater + suffix);
        }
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
