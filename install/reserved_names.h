#pragma once
// The names the updater keeps for itself at the top of the program folder (settings/own_names.h):
// no entry of a release may take one of them, under any spelling that reaches it.
#include "settings/program_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An entry at the top of a release that would be taken for one of the updater's own.
struct OwnNameClash {
    std::wstring entry;  // as the release spells it
    std::wstring own;    // the updater's own name that it reaches; `entry` itself when reserved
};

// The first entry at the top of the extracted release, Temp of `folder`, that is reserved, or
// that the file system resolves, in the program folder, to an entry of the updater's own under
// another spelling (a short 8.3 name, which every long name has on Windows and under Wine): a
// reserved name, the installed manifest, or the running updater or what a self-update keeps
// beside it. Nothing when none is or Temp cannot be listed.
std::optional<OwnNameClash> FindOwnNameClash(const CProgramFolder& folder);

// The clash for the log: "Temp, a name the updater keeps for itself", or "UPDATE~1.BAC,
// another spelling (a short name) of updater.backup, which the updater keeps for itself".
std::string DescribeClash(const OwnNameClash& clash);
