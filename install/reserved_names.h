#pragma once
// The names the updater keeps for itself at the top of the program folder: its working files,
// the installation's backup and journal, the download and what a self-update sets aside. They
// are listed once, in install/reserved-names.txt, which publish.sh and README read too. No entry
// of a release may take one of them, under any spelling that reaches it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether `name` (one name, no folder) is reserved: equal to a listed name, or beginning with
// a listed prefix ("updater.backup*"), ASCII letters in any case.
bool IsReservedName(std::wstring_view name);

// An entry at the top of a release that would be taken for one of the updater's own.
struct OwnNameClash {
    std::wstring entry;  // as the release spells it
    std::wstring own;    // the updater's own name that it reaches; `entry` itself when reserved
};

// The first entry at the top of `release` (any path the wide calls take) that is reserved, or
// that the file system resolves, in `program`, to an entry of the updater's own under another
// spelling (a short 8.3 name, which every long name has on Windows and under Wine): a reserved
// name, the installed "updater.manifest", or one of `own` (the running updater's file name) or
// that name with ".new" or ".old". Nothing when none is or `release` cannot be listed.
std::optional<OwnNameClash> FindOwnNameClash(const std::wstring& release,
                                             const std::wstring& program,
                                             const std::vector<std::wstring>& own);

// The clash for the log: "Temp, a name the updater keeps for itself", or "UPDATE~1.BAC,
// another spelling (a short name) of updater.backup, which the updater keeps for itself".
std::string DescribeClash(const OwnNameClash& clash);
