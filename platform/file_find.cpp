#include "platform/file_find.h"

#include "platform/seam.h"

#include <utility>

CFileFind::CFileFind() = default;

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const wchar_t* pattern, DWORD flags)
{
    Close();
    if (flags != 0) {
        m_dwFindError = ERROR_INVALID_PARAMETER;
        ::SetLastError(m_dwFindError);
        return FALSE;
    }
    if (pattern == nullptr)
        pattern = L"*.*";
    // The basic information leaves out the short 8.3 names, which nothing here reads and which
    // the system would otherwise make up for each entry.
    m_hContext.reset(::FindFirstFileExW(pattern, FindExInfoBasic, &m_next, FindExSearchNameMatch,
                                        nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!m_hContext) {
        m_dwFindError = ::GetLastError();
        return FALSE;
    }
    m_bHasNext = true;
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    // A call past the last entry returns FALSE and leaves that entry current.
    if (!m_hContext || !m_bHasNext)
        return FALSE;
    std::swap(m_found, m_next);
    m_bHasFound = true;
    // The result tells whether another entry follows, not whether this step worked. With entries
    // ".", ".." and "a", three calls return TRUE, TRUE and FALSE, and "a" is current after the
    // third.
    m_bHasNext = platform::seam::ReadNextEntry(m_hContext.get(), &m_next) != FALSE;
    // The error is taken at once, before another system call can replace it; it separates a normal
    // end from a failed read.
    m_dwFindError = m_bHasNext ? 0 : ::GetLastError();
    return m_bHasNext ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const
{
    if (!m_bHasFound)
        return FALSE;
    const wchar_t* name = m_found.cFileName;
    return (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
               ? TRUE
               : FALSE;
}

BOOL CFileFind::IsDirectory() const
{
    return m_bHasFound && (m_found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

std::wstring CFileFind::GetFileName() const
{
    return m_bHasFound ? std::wstring(m_found.cFileName) : std::wstring();
}

DWORD CFileFind::GetAttributes() const
{
    return m_bHasFound ? m_found.dwFileAttributes : 0;
}

ULONGLONG CFileFind::GetLength() const
{
    return m_bHasFound ? (ULONGLONG{m_found.nFileSizeHigh} << 32) | m_found.nFileSizeLow : 0;
}

BOOL CFileFind::GetCreationTime(FILETIME* timeStamp) const
{
    if (!m_bHasFound || timeStamp == nullptr)
        return FALSE;
    *timeStamp = m_found.ftCreationTime;
    return TRUE;
}

BOOL CFileFind::GetLastWriteTime(FILETIME* timeStamp) const
{
    if (!m_bHasFound || timeStamp == nullptr)
        return FALSE;
    *timeStamp = m_found.ftLastWriteTime;
    return TRUE;
}

DWORD CFileFind::GetFindError() const
{
    return m_dwFindError;
}

void CFileFind::Close()
{
    m_hContext.reset();
    m_bHasFound = false;
    m_bHasNext = false;
    m_dwFindError = 0;
}
