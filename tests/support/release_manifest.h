#pragma once
// A release's manifest, as publish.sh writes it, for the files of a test's release.
#include <map>
#include <string>

// "updater.manifest" listing `files` (relative Windows path to content) with their sizes and
// SHA-256 digests.
std::string ManifestOf(const std::map<std::string, std::string>& files);
