#pragma once
// Writes zip archives with stored (uncompressed) entries, so that tests can make packages with
// exactly the names, attributes and damage they need.
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;     // UTF-8, with '/' separators; a folder ends in '/'
    std::string content;  // empty for a folder
    bool readOnly = false;
};

// The bytes of a zip archive holding `entries` in this order.
std::string MakeZip(const std::vector<ZipEntry>& entries);
