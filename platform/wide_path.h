#pragma once
// Wide (UTF-16) paths for the file calls that must reach every name at any depth: the ANSI
// calls cannot name a file outside the ANSI code page nor, on Windows, a path of 260
// characters or more.
#include <string>
#include <string_view>

namespace platform {

// `text` in the process's ANSI code page, as UTF-16.
std::wstring WideFromAnsi(std::string_view text);

// `text` in the process's ANSI code page for the run log: a character it cannot spell becomes
// '?', and so does a control character, so that no name can break a line of the log.
std::string AnsiForLog(std::wstring_view text);

// `name` as the system compares names in any case: upper-cased by the invariant table, so
// that two spellings of one name give the same key.
std::wstring NameKey(std::wstring_view name);

// `path` made absolute and normalised the way the system reads a path (against the current
// folder and drive; "." and ".." segments resolved; "/" and repeated backslashes taken as one
// backslash; a trailing backslash dropped but for a drive's root), then given the prefix
// \\?\ under which the wide calls take it as it is and at any length: "C:\App\\x" becomes
// \\?\C:\App\x, and "\\server\share\x" becomes \\?\UNC\server\share\x. A path that has the
// prefix already is kept as it is; an empty path gives the empty text.
std::wstring ExtendedPath(const std::wstring& path);

// `folder`, a backslash unless it ends in one (a drive's root), and `name`.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace platform
