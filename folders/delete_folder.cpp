#include "folders/delete_folder.h"

#include "platform/file_find.h"
#include "platform/files.h"
#include "settings/path_text.h"

int DeleteFolder(const std::string& folder)
{
    {
        CFileFind finder;
        if (finder.FindFile(AppendText(folder, "\\*.*").c_str(), 0)) {
            const std::string prefix = AppendText(folder, "\\");
            BOOL more;
            do {
                more = finder.FindNextFile();
                if (finder.IsDots())
                    continue;
                const std::string path = AppendText(prefix, finder.GetFileName());
                if (finder.IsDirectory()) {
                    DeleteFolder(path);
                } else {
                    // The system refuses to delete a read-only file; the removal is meant to
                    // take the whole extracted tree, attributes and all.
                    if (finder.GetAttributes() & FILE_ATTRIBUTE_READONLY)
                        platform::ClearReadOnly(path);
                    platform::DeleteOneFile(path);
                }
            } while (more);
        }
        // The enumeration is closed here, before its folder is removed.
    }
    return platform::RemoveFolder(folder) ? 1 : 0;
}
