#include "folders/copy_folder.h"

#include "platform/file_find.h"
#include "platform/files.h"
#include "settings/path_text.h"

int CopyFolder(const std::string& source, const std::string& target)
{
    // A folder that this call has just made is empty: nothing in it can be read-only.
    const bool targetIsNew = !target.empty() && platform::CreateFolder(target);

    CFileFind finder;
    if (!finder.FindFile(AppendText(source, "\\*.*").c_str(), 0))
        return 1;

    const std::string sourcePrefix = AppendText(source, "\\");
    const std::string targetPrefix = AppendText(target, "\\");
    BOOL more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        const std::string name = finder.GetFileName();
        const std::string sourcePath = AppendText(sourcePrefix, name);
        const std::string targetPath = AppendText(targetPrefix, name);
        if (finder.IsDirectory()) {
            if (CopyFolder(sourcePath, targetPath) == 0)
                return 0;
        } else {
            // A read-only file that a package brought (7-Zip keeps the attribute and the copy
            // passes it on) must not block its own replacement by a later update. Where the
            // folder is new the look-up is spared: for a name that does not exist yet, Wine
            // reads the whole folder to rule out one that differs only in case.
            if (!targetIsNew)
                platform::ClearReadOnly(targetPath);
            if (!platform::CopyFileOver(sourcePath, targetPath))
                return 0;
        }
    } while (more);
    return 1;
}
