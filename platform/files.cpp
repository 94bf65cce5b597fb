#include "platform/files.h"

#include "platform/handles.h"
#include "platform/seam.h"
#include "platform/wide_path.h"

namespace platform {

namespace {

// Clears the attributes of `mask` that the existing file `path` has.
bool ClearAttributes(const std::wstring& path, DWORD mask)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // Nothing is written when no bit of the mask is set: attributes 0x20 (archive) with mask 0x1
    // (read-only) give 0, which counts as success.
    if ((attributes & mask) == 0)
        return true;
    return seam::ChangeAttributes(path.c_str(), attributes & ~mask) != FALSE;
}

FileOutcome OutcomeOfError(DWORD error)
{
    switch (error) {
    case ERROR_NOT_SAME_DEVICE:
        return FileOutcome::OtherVolume;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // Windows also answers this when a running program is to be deleted, so it counts as in use; a
    // lasting lack of rights gives the same outcome.
    case ERROR_ACCESS_DENIED:
    case ERROR_USER_MAPPED_FILE:
        return FileOutcome::InUse;
    default:
        return FileOutcome::Failed;
    }
}

// The volume and file index of what `path` names, read without opening it for its data.
bool ReadIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const CUniqueFileHandle file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && ::GetFileInformationByHandle(file.get(), &info);
}

}  // namespace

bool CreateFolder(const std::wstring& path)
{
    return seam::MakeDirectory(path.c_str(), nullptr) != FALSE;
}

bool CopyFileOver(const std::wstring& source, const std::wstring& target)
{
    return seam::CopyOneFile(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool DeleteOneFile(const std::wstring& path)
{
    return seam::RemoveFile(path.c_str()) != FALSE;
}

bool DeleteOneFile(const std::string& path)
{
    return DeleteOneFile(WideFromAnsi(path));
}

bool RemoveFolder(const std::wstring& path)
{
    return seam::RemoveEmptyDirectory(path.c_str()) != FALSE;
}

bool ClearReadOnly(const std::wstring& path)
{
    return ClearAttributes(path, FILE_ATTRIBUTE_READONLY);
}

bool ClearReadOnly(const std::string& path)
{
    return ClearReadOnly(WideFromAnsi(path));
}

bool MakeReplaceable(const std::wstring& path)
{
    return ClearAttributes(path,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

bool DeleteFileWithAttributes(const std::wstring& path)
{
    MakeReplaceable(path);
    return DeleteOneFile(path);
}

bool IsLink(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MoveFileOver(const std::wstring& from, const std::wstring& to)
{
    return seam::MoveOneFile(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool RenameTo(const std::wstring& from, const std::wstring& to)
{
    return seam::MoveOneFile(from.c_str(), to.c_str(), 0) != FALSE;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PathKind KindOf(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::None;
    // Tested before the link bit, so a symbolic link to a file comes back as File.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return PathKind::File;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::FolderLink
                                                            : PathKind::Folder;
}

PathKind KindOf(const std::wstring& path, FileFacts& facts)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    facts = FileFacts{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return PathKind::None;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::FolderLink
                                                                           : PathKind::Folder;
    const auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
    facts.size = join(data.nFileSizeHigh, data.nFileSizeLow);
    facts.created = join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    facts.written = join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return PathKind::File;
}

BOOL SwapFileNamesBy(MoveFileFunction move, const wchar_t* current, const wchar_t* fresh,
                     const wchar_t* aside)
{
    // The replace flag lets an `aside` left by an earlier swap give way. When this move fails,
    // nothing has been renamed yet.
    if (!move(current, aside, MOVEFILE_REPLACE_EXISTING))
        return FALSE;
    if (move(fresh, current, 0))
        return TRUE;
    // Saved first, because moving back may overwrite the last error and the caller needs the cause
    // of the failed swap.
    const DWORD error = ::GetLastError();
    move(aside, current, 0);
    ::SetLastError(error);
    return FALSE;
}

bool SwapInFile(const std::wstring& current, const std::wstring& fresh, const std::wstring& aside)
{
    return seam::SwapFileNames(current.c_str(), fresh.c_str(), aside.c_str()) != FALSE;
}

FileOutcome RenameFile(const std::wstring& from, const std::wstring& to)
{
    // Without the copy flag, moving a file to another volume fails and gives OtherVolume; without
    // the replace flag, a taken name gives Failed.
    if (seam::MoveOneFile(from.c_str(), to.c_str(), 0))
        return FileOutcome::Done;
    return OutcomeOfError(::GetLastError());
}

FileOutcome MoveReplacing(const std::wstring& from, const std::wstring& to)
{
    // A read-only target would make the move fail with access denied, which would be reported as
    // InUse. The attributes stay cleared even when the move then fails.
    MakeReplaceable(to);
    if (seam::MoveOneFile(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return FileOutcome::Done;
    return OutcomeOfError(::GetLastError());
}

FileOutcome DeleteFileOutcome(const std::wstring& path)
{
    MakeReplaceable(path);
    if (seam::RemoveFile(path.c_str()))
        return FileOutcome::Done;
    const DWORD error = ::GetLastError();
    // A missing file, or a missing folder on the way to it, is already the wanted end, so a
    // repeated delete still gives Done.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return FileOutcome::Done;
    return OutcomeOfError(error);
}

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsSameFile(const std::wstring& first, const std::wstring& second)
{
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return ReadIdentity(first, a) && ReadIdentity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace platform
