#pragma once
// The texts of an update pass that depend on nothing but their inputs: the archive tool's
// command line, besides the download's texts. Free of the system (also compiled natively for
// fuzzing).
#include "fetch/fetch_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// 7za.exe x -o"<extractFolder>" -y "<packagePath>"
std::string ExtractCommandLine(std::string_view extractFolder, std::string_view packagePath);

// 7za.exe l -slt "<packagePath>": the archive's entries, one "Key = value" line each of their
// properties.
std::string ListCommandLine(std::string_view packagePath);

// The bytes that the entries of a listing by ListCommandLine unpack to: the sum of every line
// "Size = <digits>" after the line "----------" that ends the archive's own block (which says
// "Physical Size"), 0 for an archive of no entry; nothing when that line is missing or a size
// cannot be read.
std::optional<std::uint64_t> UnpackedBytesFromListing(std::string_view listing);

// What 7-Zip documents for its exit code `exitCode` ("fatal error" for 2, ...); null for 0
// and for a code it does not document.
const char* SevenZipExitMeaning(std::uint32_t exitCode);
