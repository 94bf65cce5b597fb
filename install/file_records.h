#pragma once
// The file records of a program folder ("updater.files", install/file_records_text.h): read,
// looked up, and written after each installation for the files of the installed release that
// it placed or whose records still hold.
#include "install/file_records_text.h"
#include "platform/files.h"
#include "settings/program_folder.h"

#include <vector>

// The records of `folder`, in the order written (the manifest's, by path); none when the file is
// missing or cannot be read.
std::vector<FileRecord> ReadFileRecords(const CProgramFolder& folder);

// The record of `path` in `records` (sorted by path, as installations write them; where they are
// not, a record may not be found, and the file is read) when the folder still shows the file as
// the record saw it (`facts`: its size and times); else null.
const FileRecord* MatchingRecord(const std::vector<FileRecord>& records, const std::wstring& path,
                                 const platform::FileFacts& facts);

// Replaces the records of `folder` with `records`, whole; false when they cannot be written.
bool WriteFileRecords(const CProgramFolder& folder, const std::vector<FileRecord>& records);

// After an installation that left the release's manifest installed: records every file of it
// that the installation placed (`placed`, below the program folder) as the folder shows it now,
// and keeps the record of every other file whose record still holds, with the manifest's digest;
// client.ini aside, whose bytes the installation changes. Without an installed manifest, the
// records go.
void RecordInstalledFiles(const CProgramFolder& folder, const std::vector<std::wstring>& placed);

// Whether the file at `path` (wide, any length) holds exactly the bytes that `entry` lists: it is
// read whole, held so that nobody changes it meanwhile.
bool FileHoldsEntry(const std::wstring& path, const ManifestEntry& entry);

// Whether `path` (below the program folder) is the release's client.ini, which the installation
// writes into and a repair leaves alone.
bool IsClientIniPath(const std::wstring& path);
