#pragma once
// The framework's folder enumerator. It reads one entry ahead: FindNextFile makes the entry
// read ahead the current one and reports zero when that current entry is the last one, which
// is then still valid for the queries below.
#include "platform/handles.h"

#include <string>

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();

    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Opens an enumeration for `pattern` ("*.*" when null); `flags` must be 0. Refuses a
    // pattern of 260 characters or more. Nonzero when there is at least one entry.
    BOOL FindFile(const char* pattern = nullptr, DWORD flags = 0);

    // Steps to the entry read ahead; zero when that entry is the last one.
    BOOL FindNextFile();

    // Queries on the current entry (valid after FindNextFile).
    BOOL IsDots() const;
    BOOL IsDirectory() const;
    std::string GetFileName() const;
    DWORD GetAttributes() const;

    void Close();

private:
    platform::CUniqueFindHandle m_hContext;
    WIN32_FIND_DATAA m_found{};
    WIN32_FIND_DATAA m_next{};
    bool m_bHasFound = false;
    bool m_bHasNext = false;
};
