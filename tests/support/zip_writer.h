#pragma once
// Writes zip archives, so that tests can make packages with exactly the names, attributes and
// damage they need. Entries are stored (uncompressed), or deflated where asked: then runs of a
// repeated byte shrink to about a 160th, so that a package of many megabytes of zeros is small.
#include <map>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;     // UTF-8, with '/' separators; a folder ends in '/'
    std::string content;  // empty for a folder
    bool readOnly = false;
    bool deflated = false;  // deflated (runs of a byte compressed) instead of stored
};

// The files of `entries` (folders left out) by relative Windows path, with their content.
std::map<std::string, std::string> PackagedFiles(const std::vector<ZipEntry>& entries);

// The bytes of a zip archive holding `entries` in this order.
std::string MakeZip(const std::vector<ZipEntry>& entries);
