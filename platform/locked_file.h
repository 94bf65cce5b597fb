#pragma once
// A file held open for reading that nobody may change while it is held.
#include "platform/crypto.h"
#include "platform/handles.h"

#include <cstdint>
#include <string>

namespace platform {

// Opens a file for reading and shares it with readers only (FILE_SHARE_READ): as long as the
// owner holds it, every open for writing and every delete or rename of the file is refused,
// while other readers (the archive tool) can still open it. What was checked is then what
// they read.
class CLockedFile {
public:
    // Opens the existing file `path`, closing any file held before; false when it cannot be
    // opened so (missing, a folder, or already open for writing elsewhere).
    bool Open(const std::string& path);
    bool Open(const std::wstring& path);
    bool IsOpen() const { return static_cast<bool>(m_hFile); }
    void Close() { m_hFile.reset(); }

    // The file's size in bytes.
    bool GetSize(uint64_t& size) const;

    // The SHA-256 of the file's bytes, read from the first to the end whatever was read
    // before, and the count of bytes that went into it.
    bool GetSha256(Sha256Digest& digest, uint64_t& bytesRead);

private:
    CUniqueFileHandle m_hFile;
};

}  // namespace platform
