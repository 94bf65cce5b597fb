#pragma once
// Single file and folder operations on ANSI paths; each reports success as true.
#include <string>

namespace platform {

// CreateDirectoryA with no security attributes.
bool CreateFolder(const std::string& path);

// CopyFileA replacing an existing target.
bool CopyFileOver(const std::string& source, const std::string& target);

// DeleteFileA.
bool DeleteOneFile(const std::string& path);

// RemoveDirectoryA: removes one empty folder.
bool RemoveFolder(const std::string& path);

// Clears the read-only attribute of an existing file and leaves its other attributes as they
// are; true when the file is now writable as far as its attributes go.
bool ClearReadOnly(const std::string& path);

// Whether anything (file or folder) exists at `path`.
bool PathExists(const std::string& path);

}  // namespace platform
