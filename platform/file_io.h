#pragma once
// Whole-file reads and writes and appends, for small files the updater keeps for itself.
#include "platform/handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The size of the file at `path`; nothing when it cannot be read.
std::optional<uint64_t> FileSize(const std::string& path);
std::optional<uint64_t> FileSize(const std::wstring& path);

// The last `maxBytes` bytes of the file at `path` (all of it when shorter); nothing when it
// cannot be read.
std::optional<std::string> ReadFileTail(const std::string& path, uint64_t maxBytes);

// Appends `bytes` to the file at `path`, made when missing; false when it cannot be written.
// Others may read the file meanwhile; a writer that keeps it open blocks the append.
bool AppendToFile(const std::string& path, std::string_view bytes);

// Replaces the content of the file at `path` with `bytes` as one step: written beside it
// first, then moved over it, so that no reader ever sees half of either.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes);

// A new, empty file at `path` (replacing one there) open for writing through a handle that a
// started process inherits; empty when it cannot be made.
CUniqueFileHandle CreateInheritableOutputFile(const std::string& path);

// The bytes that the caller may still write on the volume of `folder`; nothing when unknown.
std::optional<uint64_t> FreeBytes(const std::string& folder);

// The bytes of the file at `path` (wide, any length), when it is at most `maxBytes` long;
// nothing when it cannot be read or is longer.
std::optional<std::string> ReadWholeFile(const std::wstring& path, uint64_t maxBytes);

// Makes the bytes of the existing file at `path` durable on the disk (FlushFileBuffers).
bool FlushFileToDisk(const std::wstring& path);

// Whether the file at `path` cannot be opened for reading because another program holds it
// without sharing it.
bool IsHeldByAnother(const std::wstring& path);

// A file of records that the updater appends to, each write handed to the system whole
// before the step it records, and flushed to the disk where the caller asks. Others may read
// it meanwhile; nobody else may write it.
class CRecordFile {
public:
    // Makes a new file at `path` (wide, any length); false when one is there or it cannot be
    // made.
    bool Create(const std::wstring& path);
    // Opens the existing file at `path` to append to it.
    bool OpenToAppend(const std::wstring& path);
    // Appends `bytes` whole; false when they could not all be written.
    bool Append(std::string_view bytes);
    // Makes what was appended durable (FlushFileBuffers): one disk write, not one per record.
    bool Flush();
    void Close() { m_hFile.reset(); }

private:
    CUniqueFileHandle m_hFile;
};

// The local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string LocalTimeText();

}  // namespace platform
