#pragma once
// The framework's folder enumerator, as in a Unicode build: wide patterns and names, so that
// every name is seen as it is and a \\?\ pattern reaches any depth. It reads one entry ahead:
// FindNextFile makes the entry read ahead the current one and reports zero when that current
// entry is the last one, which is then still valid for the queries below.
#include "platform/handles.h"

#include <string>

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();

    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Opens an enumeration for `pattern` ("*.*" when null); `flags` must be 0. Nonzero when
    // there is at least one entry.
    BOOL FindFile(const wchar_t* pattern = nullptr, DWORD flags = 0);

    // Steps to the entry read ahead; zero when that entry is the last one.
    BOOL FindNextFile();

    // Queries on the current entry (valid after FindNextFile).
    BOOL IsDots() const;
    BOOL IsDirectory() const;
    std::wstring GetFileName() const;
    DWORD GetAttributes() const;
    ULONGLONG GetLength() const;
    BOOL GetCreationTime(FILETIME* timeStamp) const;
    BOOL GetLastWriteTime(FILETIME* timeStamp) const;

    // Why FindFile found no entry, or why the last FindNextFile read none ahead:
    // ERROR_NO_MORE_FILES after the folder's last entry, ERROR_FILE_NOT_FOUND when nothing
    // matches the pattern, ERROR_PATH_NOT_FOUND when its folder does not exist, and any other
    // error when the folder could not be read (all of it, or from some entry on). 0 while an
    // entry is read ahead.
    DWORD GetFindError() const;

    void Close();

private:
    platform::CUniqueFindHandle m_hContext;
    WIN32_FIND_DATAW m_found{};
    WIN32_FIND_DATAW m_next{};
    bool m_bHasFound = false;
    bool m_bHasNext = false;
    DWORD m_dwFindError = 0;
};
