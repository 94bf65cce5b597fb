#pragma once
// The names the updater keeps for itself at the top of the program folder: its working files,
// the installation's backup and journal, the download and what a self-update sets aside. They
// are listed once, in install/reserved-names.txt, which publish.sh and README read too.
#include <optional>
#include <string>
#include <string_view>

// Whether `name` (one name, no folder) is reserved: equal to a listed name, or beginning with
// a listed prefix ("updater.backup*"), ASCII letters in any case.
bool IsReservedName(std::wstring_view name);

// The name of the first entry at the top of `folder` (any path the wide calls take) that is
// reserved; nothing when none is or the folder cannot be listed.
std::optional<std::wstring> FindReservedEntry(const std::wstring& folder);
