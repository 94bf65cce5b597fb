#include "platform/folder_lock.h"

namespace platform {

CFolderLock::Taken CFolderLock::Take(const std::wstring& path)
{
    m_hFile.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr));
    if (m_hFile)
        return Taken::Taken;
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Taken::Busy : Taken::Unavailable;
}

}  // namespace platform
