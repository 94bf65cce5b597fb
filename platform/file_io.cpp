#include "platform/file_io.h"

#include "platform/handles.h"
#include "platform/seam.h"
#include "platform/wide_path.h"

#include <algorithm>

namespace platform {

namespace {

CUniqueFileHandle OpenForReading(const std::string& path)
{
    // Sharing writes lets a file be read while another program has it open for writing.
    return CUniqueFileHandle(::CreateFileA(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        // A successful write of 0 bytes counts as failure, since the loop would otherwise never
        // end. A shorter write is fine: the remainder goes out in the next round.
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Up to `count` bytes from the file's position on, in chunks of at most 1 MiB; fewer when the
// file ends first.
std::optional<std::string> ReadUpTo(const CUniqueFileHandle& file, uint64_t count)
{
    // The whole buffer is allocated up front, so callers must bound `count` themselves.
    std::string bytes(static_cast<size_t>(count), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - filled, 1u << 20));
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::optional<uint64_t> FileSize(const std::string& path)
{
    return FileSize(WideFromAnsi(path));
}

std::optional<uint64_t> FileSize(const std::wstring& path)
{
    // Without opening it: a download tool writing the file is never in the way, nor hindered.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::optional<std::string> ReadFileTail(const std::string& path, uint64_t maxBytes)
{
    CUniqueFileHandle file = OpenForReading(path);
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size))
        return std::nullopt;
    const uint64_t total = static_cast<uint64_t>(size.QuadPart);
    // A 3 MiB file with a 1 MiB limit is read from offset 2 MiB, and a file below the limit from
    // 0. Bytes appended after the size was taken are not read.
    const uint64_t wanted = std::min(total, maxBytes);
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(total - wanted);
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN))
        return std::nullopt;
    return ReadUpTo(file, wanted);
}

CUniqueFileHandle CreateInheritableOutputFile(const std::string& path)
{
    // The TRUE lets a child process inherit the handle, provided that it is started with handle
    // inheritance on.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    return CUniqueFileHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
}

std::optional<uint64_t> FreeBytes(const std::string& folder)
{
    // This is the space available to the calling user, which a disk quota can make smaller than
    // the volume's free space.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

bool AppendToFile(const std::string& path, std::string_view bytes)
{
    // Append access without general write access makes the system put each write at the file's
    // current end, so no seek is needed. OPEN_ALWAYS creates a missing file.
    CUniqueFileHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && WriteAll(file.get(), bytes);
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes)
{
    const std::string fresh = path + ".new";
    {
        CUniqueFileHandle file(::CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // On the disk before it takes the old one's place: a power cut leaves one or the other.
        if (!file || !WriteAll(file.get(), bytes) || !::FlushFileBuffers(file.get())) {
            file.reset();
            ::DeleteFileA(fresh.c_str());
            return false;
        }
    }
    if (::MoveFileExA(fresh.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileA(fresh.c_str());
    return false;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path, uint64_t maxBytes)
{
    CUniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated. A file over the limit gives no result at
    // all, not a shortened one.
    if (!file || !::GetFileSizeEx(file.get(), &size) ||
        static_cast<uint64_t>(size.QuadPart) > maxBytes)
        return std::nullopt;
    return ReadUpTo(file, static_cast<uint64_t>(size.QuadPart));
}

bool FlushFileToDisk(const std::wstring& path)
{
    // A flush needs write access, which a read-only file refuses: the attribute is taken off
    // for it and put back.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would
    // look read-only.
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly)
        seam::ChangeAttributes(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    bool flushed = false;
    {
        CUniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
        flushed = file && ::FlushFileBuffers(file.get());
    }
    if (readOnly)
        seam::ChangeAttributes(path.c_str(), attributes);
    return flushed;
}

bool IsHeldByAnother(const std::wstring& path)
{
    // The open shares everything, so the other handle's own sharing mode is what can cause a
    // violation. A holder that allows reading is not detected, and a missing file or denied access
    // also gives false.
    CUniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file)
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool CRecordFile::Create(const std::wstring& path)
{
    // CREATE_NEW fails when the file exists, so an earlier record file is never overwritten;
    // OpenToAppend is the way to continue one.
    m_hFile.reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_hFile);
}

bool CRecordFile::OpenToAppend(const std::wstring& path)
{
    m_hFile.reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_hFile);
}

bool CRecordFile::Append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        // The handle is checked inside the loop, so appending nothing succeeds even with no file
        // open. After a failure part of `bytes` may already be in the file.
        if (!m_hFile || !seam::WriteRecords(m_hFile.get(), bytes.data(), chunk, &written) ||
            written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool CRecordFile::Flush()
{
    return m_hFile && seam::FlushRecords(m_hFile.get());
}

std::string LocalTimeText()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    // "YYYY-MM-DD hh:mm:ss.mmm", written digit by digit: the updater carries no printf.
    std::string text = "0000-00-00 00:00:00.000";
    const struct {
        unsigned value;
        size_t end;  // one past the field's last digit
        size_t digits;
    } fields[] = {{now.wYear, 4, 4},   {now.wMonth, 7, 2},   {now.wDay, 10, 2},
                  {now.wHour, 13, 2},  {now.wMinute, 16, 2}, {now.wSecond, 19, 2},
                  {now.wMilliseconds, 23, 3}};
    for (const auto& field : fields) {
        unsigned value = field.value;
        // Digits are filled from the right and unused places become '0': 7 milliseconds, with end
        // 23 and 3 digits, writes '7' at index 22 and '0' at 21 and 20, giving ".007".
        for (size_t i = 0; i < field.digits; ++i, value /= 10)
            text[field.end - 1 - i] = static_cast<char>('0' + value % 10);
    }
    return text;
}

}  // namespace platform
