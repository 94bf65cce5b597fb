#include "platform/files.h"

#include <windows.h>

namespace platform {

bool CreateFolder(const std::string& path)
{
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool CopyFileOver(const std::string& source, const std::string& target)
{
    return ::CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool DeleteOneFile(const std::string& path)
{
    return ::DeleteFileA(path.c_str()) != FALSE;
}

bool RemoveFolder(const std::string& path)
{
    return ::RemoveDirectoryA(path.c_str()) != FALSE;
}

bool ClearReadOnly(const std::string& path)
{
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    return ::SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) !=
           FALSE;
}

}  // namespace platform
