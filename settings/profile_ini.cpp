#include "settings/profile_ini.h"

#include "platform/files.h"
#include "platform/profile.h"

#include <charconv>
#include <cstring>

CProfileIni::CProfileIni(const char* path) : m_szFileName{}, m_bFullPath(0)
{
    if (path == nullptr)
        return;
    std::size_t length = std::strlen(path);
    if (length >= kPathSize)
        return;
    std::memcpy(m_szFileName, path, length + 1);
    m_bFullPath = 1;
}

CProfileIni::~CProfileIni() = default;

void CProfileIni::GetFilePath(char* buffer) const
{
    std::memcpy(buffer, m_szFileName, std::strlen(m_szFileName) + 1);
}

void CProfileIni::WriteVersion(int version) const
{
    // An empty path would name a file in the Windows folder, never the program's own.
    if (!IsPathAccepted())
        return;
    char path[kPathSize];
    GetFilePath(path);
    // The longest value, -2147483648, takes 11 characters and the NUL.
    char text[12] = {};
    std::to_chars(text, text + sizeof(text) - 1, version);
    // A client.ini that a package brought may be read-only (7-Zip and the copy keep the
    // attribute), and Windows refuses to rewrite it then.
    platform::ClearReadOnly(path);
    platform::WriteProfileText("upgrade", "ver", text, path);
}
