#include "platform/file_find.h"

#include <cstring>
#include <utility>

CFileFind::CFileFind() = default;

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const char* pattern, DWORD flags)
{
    Close();
    if (flags != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pattern == nullptr)
        pattern = "*.*";
    if (std::strlen(pattern) >= sizeof(m_next.cFileName)) {
        ::SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    m_hContext.reset(::FindFirstFileA(pattern, &m_next));
    if (!m_hContext)
        return FALSE;
    m_bHasNext = true;
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (!m_hContext || !m_bHasNext)
        return FALSE;
    std::swap(m_found, m_next);
    m_bHasFound = true;
    m_bHasNext = ::FindNextFileA(m_hContext.get(), &m_next) != FALSE;
    return m_bHasNext ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const
{
    if (!m_bHasFound)
        return FALSE;
    const char* name = m_found.cFileName;
    return (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) ? TRUE
                                                                                       : FALSE;
}

BOOL CFileFind::IsDirectory() const
{
    return m_bHasFound && (m_found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

std::string CFileFind::GetFileName() const
{
    return m_bHasFound ? std::string(m_found.cFileName) : std::string();
}

DWORD CFileFind::GetAttributes() const
{
    return m_bHasFound ? m_found.dwFileAttributes : 0;
}

void CFileFind::Close()
{
    m_hContext.reset();
    m_bHasFound = false;
    m_bHasNext = false;
}
