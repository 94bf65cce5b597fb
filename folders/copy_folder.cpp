#include "folders/copy_folder.h"

#include "platform/file_find.h"
#include "platform/files.h"
#include "platform/wide_path.h"

namespace {

enum class Level { Top, Below };

// One folder of the copy, on \\?\ paths. Names below the top may have no ANSI spelling, so
// everything here stays wide.
int CopyTree(const std::wstring& source, const std::wstring& target, bool makeTarget,
             Level level)
{
    // A folder that this call has just made is empty: nothing in it can be read-only.
    const bool targetIsNew = makeTarget && platform::CreateFolder(target);

    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(source, L"*").c_str(), 0)) {
        const DWORD error = finder.GetFindError();
        // Nothing at all matched: an empty folder without dot entries, as a drive's root is.
        if (error == ERROR_FILE_NOT_FOUND)
            return 1;
        // An archive without entries extracts no Temp: nothing to copy. A folder below that
        // cannot be listed would leave its files out, so the copy has failed.
        return level == Level::Top && error == ERROR_PATH_NOT_FOUND ? 1 : 0;
    }

    BOOL more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        // A link (junction, symbolic link) is not followed out of the source: what it points
        // to is no part of the package, and it may be anywhere on the disk. It is neither
        // copied nor entered.
        if (finder.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        const std::wstring name = finder.GetFileName();
        const std::wstring sourcePath = platform::JoinPath(source, name);
        const std::wstring targetPath = platform::JoinPath(target, name);
        if (finder.IsDirectory()) {
            if (CopyTree(sourcePath, targetPath, true, Level::Below) == 0)
                return 0;
        } else {
            // A read-only, hidden or system file blocks its own replacement on Windows: a
            // package may have brought it (7-Zip keeps the attributes and the copy passes them
            // on). Where the folder is new the look-up is spared: for a name that does not
            // exist yet, Wine reads the whole folder to rule out one that differs only in case.
            if (!targetIsNew)
                platform::MakeReplaceable(targetPath);
            if (!platform::CopyFileOver(sourcePath, targetPath))
                return 0;
        }
    } while (more);
    // An enumeration that broke off has not delivered every entry.
    return finder.GetFindError() == ERROR_NO_MORE_FILES ? 1 : 0;
}

// The \\?\ path of a folder text given to CopyFolder. An empty text stands for the root of
// the current drive, where a backslash and a name lead.
std::wstring TopFolderPath(const std::string& text)
{
    return platform::ExtendedPath(text.empty() ? std::wstring(L"\\")
                                               : platform::WideFromAnsi(text));
}

}  // namespace

int CopyFolder(const std::string& source, const std::string& target)
{
    const std::wstring sourcePath = TopFolderPath(source);
    const std::wstring targetPath = TopFolderPath(target);
    if (sourcePath.empty() || targetPath.empty())
        return 0;
    return CopyTree(sourcePath, targetPath, !target.empty(), Level::Top);
}
