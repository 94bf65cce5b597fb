#pragma once
// A fresh folder for one test: removed when the test passes, kept and named when it fails.
#include <string>

class CTestFolder {
public:
    CTestFolder();
    ~CTestFolder();
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    // The folder's Windows path, without a trailing backslash.
    const std::string& Path() const { return m_path; }
    // Path() + "\\" + `relative`.
    std::string operator/(const std::string& relative) const;

private:
    std::string m_path;
};
