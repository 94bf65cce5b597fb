#pragma once
// Single file and folder operations; each reports success as true. The wide forms take any
// path the wide calls take (the tree walks give them \\?\ paths, see wide_path.h); the ANSI
// forms convert their path from the ANSI code page and behave as the ANSI calls do.
#include <string>

namespace platform {

// CreateDirectoryW with no security attributes.
bool CreateFolder(const std::wstring& path);
bool CreateFolder(const std::string& path);

// CopyFileW replacing an existing target.
bool CopyFileOver(const std::wstring& source, const std::wstring& target);
bool CopyFileOver(const std::string& source, const std::string& target);

// DeleteFileW.
bool DeleteOneFile(const std::wstring& path);
bool DeleteOneFile(const std::string& path);

// RemoveDirectoryW: removes one empty folder, or a link to a folder itself.
bool RemoveFolder(const std::wstring& path);
bool RemoveFolder(const std::string& path);

// Clears the read-only attribute of an existing file and leaves its other attributes as they
// are; true when the file is now writable as far as its attributes go.
bool ClearReadOnly(const std::wstring& path);
bool ClearReadOnly(const std::string& path);

// Whether anything (file or folder) exists at `path`.
bool PathExists(const std::string& path);

// Clears the read-only, hidden and system attributes of an existing file, with each of which
// Windows refuses to copy another file over it, and leaves the others; true when none of them
// is left.
bool MakeReplaceable(const std::wstring& path);

// Whether `path` is a link (a junction or a symbolic link: a reparse point) rather than the
// file or folder it points to.
bool IsLink(const std::wstring& path);

}  // namespace platform
