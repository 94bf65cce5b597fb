#pragma once
// What the installations recorded of the files of the release they placed, "updater.files" in
// the program folder, as text: each file's size and SHA-256 (a manifest's line) beside its
// creation and last-write times as its folder showed them once it was in place. While the
// folder still shows a file so, its record stands for its bytes and the file need not be read
// (git's index keeps files the same way). A file of the updater's own, and only a cache: a line
// that does not read is no record, and a file without its first line holds none. Free of the
// system (also compiled natively for fuzzing).
#include "install/manifest_text.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kRecordsFirstLine = "updater.exe installed files, format 1";

struct FileRecord {
    ManifestEntry entry;
    uint64_t created = 0;  // FILETIME, in 100 ns units
    uint64_t written = 0;  // the last write, likewise

    bool operator==(const FileRecord&) const = default;
};

// The first line and then one line per record: "<created> <written> " and the record's entry as
// ManifestLine writes it.
std::string RecordsText(const std::vector<FileRecord>& records);

// The records that `bytes` hold, in their order: none when the first line is not there; a line
// that is not a record as RecordsText writes it (a last one without its '\n' among them) is
// passed over.
std::vector<FileRecord> ParseRecords(std::string_view bytes);
