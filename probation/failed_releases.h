#pragma once
// The releases that failed to start on this machine: put back after a probation, and never
// installed here again. A file of the updater's own in the program folder,
// "updater.failed", since client.ini comes with releases: a first line that names its format,
// then one version a line.
#include "settings/program_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kFailedReleasesFirstLine =
    "updater.exe releases that failed to start, format 1";

// The versions that `bytes` name, in the order written; nothing when they are no such file
// (another first line, a line that is not a version as the journal writes one). Free of the
// system.
std::optional<std::vector<int>> ParseFailedReleases(std::string_view bytes);

// The file's text for `versions`.
std::string FailedReleasesText(const std::vector<int>& versions);

// Whether the file in `folder` names `version`. A file that cannot be read names none.
bool HasFailedHere(const CProgramFolder& folder, int version);

// Adds `version` to the file in `folder` (written whole, beside it first, then moved
// over it). A file that cannot be read is started anew. False when it cannot be written.
bool RecordFailedRelease(const CProgramFolder& folder, int version);
