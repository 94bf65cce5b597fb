#pragma once
// Single file and folder operations; each reports success as true. The wide forms take any
// path the wide calls take (the tree walks give them \\?\ paths, see wide_path.h); the ANSI
// forms convert their path from the ANSI code page and behave as the ANSI calls do.
#include <windows.h>

#include <cstdint>
#include <string>

namespace platform {

// CreateDirectoryW with no security attributes.
bool CreateFolder(const std::wstring& path);

// CopyFileW replacing an existing target.
bool CopyFileOver(const std::wstring& source, const std::wstring& target);

// DeleteFileW.
bool DeleteOneFile(const std::wstring& path);
bool DeleteOneFile(const std::string& path);

// RemoveDirectoryW: removes one empty folder, or a link to a folder itself.
bool RemoveFolder(const std::wstring& path);

// Clears the read-only attribute of an existing file and leaves its other attributes as they
// are; true when the file is now writable as far as its attributes go.
bool ClearReadOnly(const std::wstring& path);
bool ClearReadOnly(const std::string& path);

// Whether anything (file or folder) exists at `path`.
bool PathExists(const std::string& path);

// Whether `path` names a file (not a folder).
bool IsFile(const std::wstring& path);

// MoveFileExW of `from` to `to`, replacing a file there.
bool MoveFileOver(const std::wstring& from, const std::wstring& to);

// MoveFileExW of `from` to `to`, which must not exist: a file or a folder is renamed.
bool RenameTo(const std::wstring& from, const std::wstring& to);

// Whether anything (file, folder, link) exists at `path`.
bool Exists(const std::wstring& path);

// What is at `path`, with one look-up. A link to a folder (a junction, a symbolic link, a
// mounted volume) is told apart from a folder: what lies behind it is outside the folder that
// holds it, maybe on another volume.
enum class PathKind { None, File, Folder, FolderLink };
PathKind KindOf(const std::wstring& path);

// A file's size and its creation and last-write times (FILETIME values, 100 ns units), as its
// folder shows them.
struct FileFacts {
    uint64_t size = 0;
    uint64_t created = 0;
    uint64_t written = 0;
};

// KindOf, and for a file its facts in `facts`, from the same look-up (GetFileAttributesExW):
// no file is opened.
PathKind KindOf(const std::wstring& path, FileFacts& facts);

// Puts the file `fresh` in the place of `current`, which may be the running program (a running
// program can be renamed, not replaced), and leaves what was `current` as `aside`. When it
// fails, `current` is as it was.
bool SwapInFile(const std::wstring& current, const std::wstring& fresh, const std::wstring& aside);

// The steps of SwapInFile, each rename made by `move` (MoveFileExW's contract): `current` to
// `aside` (replacing it), then `fresh` to `current`; when that fails, `current` is moved back
// and the second move's error is kept as the last error.
using MoveFileFunction = BOOL (*)(const wchar_t* from, const wchar_t* to, DWORD flags);
BOOL SwapFileNamesBy(MoveFileFunction move, const wchar_t* current, const wchar_t* fresh,
                     const wchar_t* aside);

// Clears the read-only, hidden and system attributes of an existing file, with each of which
// Windows refuses to copy another file over it, and leaves the others; true when none of them
// is left.
bool MakeReplaceable(const std::wstring& path);

// Deletes the file at `path` whatever its read-only, hidden or system attributes (the updater's
// own files may have come read-only out of a package); true when it is gone.
bool DeleteFileWithAttributes(const std::wstring& path);

// Whether `first` and `second` name one existing file or folder (the same volume and file
// index), whatever names, short forms or links lead there.
bool IsSameFile(const std::wstring& first, const std::wstring& second);

// Whether `path` is a link (a junction or a symbolic link: a reparse point) rather than the
// file or folder it points to.
bool IsLink(const std::wstring& path);

// How a file operation ended, where the caller must tell a program that holds the file (it
// lets go sooner or later) from a cause that stays.
enum class FileOutcome {
    Done,
    OtherVolume,  // a rename between two volumes, which the system does not make
    InUse,        // another program holds the file (or it is a running program)
    Failed,       // anything else
};

// RenameTo, telling why it failed.
FileOutcome RenameFile(const std::wstring& from, const std::wstring& to);

// Moves the file `from` to `to`, replacing what is there whatever its read-only, hidden or
// system attributes; between volumes, a copy and then the deletion of `from`.
FileOutcome MoveReplacing(const std::wstring& from, const std::wstring& to);

// DeleteFileWithAttributes, telling why it failed; Done also when nothing is there.
FileOutcome DeleteFileOutcome(const std::wstring& path);

}  // namespace platform
