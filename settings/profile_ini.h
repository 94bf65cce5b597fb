#pragma once
// One settings file of the updater, known by its full path.
#include <cstddef>

class CProfileIni {
public:
    // The size of the path member and of every buffer that GetFilePath fills.
    static constexpr std::size_t kPathSize = 260;

    // Keeps `path` (a C string). A null path, or one of kPathSize bytes or more, does not fit
    // and is refused: the object then holds the empty path and IsPathAccepted() is false.
    explicit CProfileIni(const char* path);
    virtual ~CProfileIni();

    CProfileIni(const CProfileIni&) = delete;
    CProfileIni& operator=(const CProfileIni&) = delete;

    // Whether the path given at construction was kept.
    bool IsPathAccepted() const { return m_bFullPath != 0; }

    // Copies the path, with its NUL, into `buffer` of at least kPathSize bytes.
    void GetFilePath(char* buffer) const;

    // Records `version` as [upgrade] ver of the file, read-only or not (the attribute is
    // cleared). The write's result is not reported.
    void WriteVersion(int version) const;

private:
    char m_szFileName[kPathSize];
    int m_bFullPath;
};
