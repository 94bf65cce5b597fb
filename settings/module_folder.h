#pragma once
#include <optional>
#include <string>

// The program folder: the running executable's full path up to and including its last
// backslash, found character by character in the ANSI code page; empty when the path has none.
std::string GetModuleFolder();

// The program folder in wide characters, whatever its length and characters; empty when the
// executable's path has no backslash.
std::wstring GetModuleFolderWide();

// The program folder as the ANSI calls and the tools' command lines must be given it:
// GetModuleFolder() where the ANSI code page spells the executable's path and it fits 259
// characters; else the folder's short (8.3) form where that is spelled and fits; nothing when
// neither is (the update is then skipped, the application still started).
std::optional<std::string> GetAnsiProgramFolder();

// The short form of the existing `folder` (with its trailing backslash) in ANSI, when the code
// page spells it and it fits the 260-byte paths; nothing otherwise.
std::optional<std::string> ShortAnsiFolder(const std::wstring& folder);
