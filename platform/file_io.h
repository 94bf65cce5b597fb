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

// The local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string LocalTimeText();

}  // namespace platform
