/*
 * Holds one read handle that denies writers, and takes size and digest through that same handle,
 * so both describe the bytes that stay locked until Close, another Open or destruction.
 */
#include "platform/locked_file.h"

#include <vector>

namespace platform {

bool CLockedFile::Open(const std::string& path)
{
    // The new file is opened before reset closes the old handle, so reopening the same path leaves
    // no unlocked gap. A failed open still drops the old file.
    m_hFile.reset(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return IsOpen();
}

bool CLockedFile::Open(const std::wstring& path)
{
    m_hFile.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return IsOpen();
}

bool CLockedFile::GetSize(uint64_t& size) const
{
    LARGE_INTEGER value;
    if (!m_hFile || !::GetFileSizeEx(m_hFile.get(), &value))
        return false;
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool CLockedFile::GetSha256(Sha256Digest& digest, uint64_t& bytesRead)
{
    bytesRead = 0;
    LARGE_INTEGER start{};
    if (!m_hFile || !::SetFilePointerEx(m_hFile.get(), start, nullptr, FILE_BEGIN))
        return false;
    CSha256 sha;
    if (!sha.Start())
        return false;
    // Read in blocks of 65536 bytes: a file of 150000 bytes gives 65536, 65536 and 18928, then 0
    // for its end.
    std::vector<unsigned char> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(m_hFile.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                        nullptr))
            return false;
        if (got == 0)
            break;
        if (!sha.Add(buffer.data(), got))
            return false;
        total += got;
    }
    if (!sha.Finish(digest))
        return false;
    // Set only after the digest is finished, so every failure leaves the count at 0.
    bytesRead = total;
    return true;
}

}  // namespace platform
