#include "platform/files.h"

#include "platform/seam.h"

namespace platform {

bool CreateFolder(const std::string& path)
{
    return seam::MakeDirectory(path.c_str(), nullptr) != FALSE;
}

bool CopyFileOver(const std::string& source, const std::string& target)
{
    return seam::CopyOneFile(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool DeleteOneFile(const std::string& path)
{
    return seam::RemoveFile(path.c_str()) != FALSE;
}

bool RemoveFolder(const std::string& path)
{
    return seam::RemoveEmptyDirectory(path.c_str()) != FALSE;
}

bool ClearReadOnly(const std::string& path)
{
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    return seam::ChangeAttributes(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) !=
           FALSE;
}

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform
