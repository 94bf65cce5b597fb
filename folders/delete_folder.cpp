#include "folders/delete_folder.h"

#include "platform/file_find.h"
#include "platform/files.h"
#include "platform/wide_path.h"

namespace {

// One folder of the removal, on \\?\ paths; names below the top may have no ANSI spelling.
int DeleteTree(const std::wstring& folder)
{
    {
        CFileFind finder;
        if (finder.FindFile(platform::JoinPath(folder, L"*").c_str(), 0)) {
            BOOL more;
            do {
                more = finder.FindNextFile();
                if (finder.IsDots())
                    continue;
                const std::wstring path = platform::JoinPath(folder, finder.GetFileName());
                const DWORD attributes = finder.GetAttributes();
                if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    // A link (junction, symbolic link) is removed itself: entering it would
                    // empty what it points to, and its attributes would be set on that, so
                    // they are left alone. A link to a folder goes as a folder does.
                    if (finder.IsDirectory())
                        platform::RemoveFolder(path);
                    else
                        platform::DeleteOneFile(path);
                } else if (finder.IsDirectory()) {
                    DeleteTree(path);
                } else {
                    // The system refuses to delete a read-only file; the removal is meant to
                    // take the whole extracted tree, attributes and all.
                    if (attributes & FILE_ATTRIBUTE_READONLY)
                        platform::ClearReadOnly(path);
                    platform::DeleteOneFile(path);
                }
            } while (more);
        }
        // The enumeration is closed here, before its folder is removed.
    }
    return platform::RemoveFolder(folder) ? 1 : 0;
}

}  // namespace

int DeleteFolder(const std::string& folder)
{
    return DeleteFolder(platform::WideFromAnsi(folder));
}

int DeleteFolder(const std::wstring& folder)
{
    const std::wstring path = platform::ExtendedPath(folder);
    if (path.empty())
        return 0;
    if (platform::IsLink(path))
        return platform::RemoveFolder(path) ? 1 : 0;
    return DeleteTree(path);
}
