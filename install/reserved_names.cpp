/*
 * Matches names against the reserved list, a constant array whose entries are included from a
 * generated file. FindReservedEntry lists a folder and passes its names to IsReservedName until
 * one matches.
 */
#include "install/reserved_names.h"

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
        // A trailing star makes the entry a prefix: for "updater.backup*" the star is dropped and
        // the first 14 characters of the name are compared, so "Updater.Backup2" matches.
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

std::optional<std::wstring> FindReservedEntry(const std::wstring& folder)
{
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(folder, L"*").c_str(), 0))
        return std::nullopt;
    BOOL more;
    do {
        // FindNextFile returns FALSE on the last entry, which is still valid, so the name is
        // tested before the loop condition ends the walk.
        more = finder.FindNextFile();
        if (!finder.IsDots() && IsReservedName(finder.GetFileName()))
            return finder.GetFileName();
    } while (more);
    return std::nullopt;
}
