#pragma once
// A release taken into Temp from what the program folder already holds. The release's manifest
// (every file of it with its size and SHA-256) is fetched and checked against its statement;
// each of its files that the folder holds byte for byte stays where it is (known from the file
// records, install/file_records.h, or read); the others are fetched as objects (each file of a
// release once under its digest, a one-file archive objects/<sha256>.zip beside the manifest),
// all through one curl.exe, extracted by one 7za.exe, checked against the manifest's SHA-256 and
// laid out in Temp at their paths, with the manifest. Temp then holds a delta from whatever the
// folder holds, made here, which the installation takes as it takes a package: from any
// installed version, and with whatever the folder lost since.
#include "fetch/fetch_archive.h"

#include <string>

class CRunLog;

struct TakenFiles {
    FetchOutcome outcome = FetchOutcome::Failed;
    std::string reason;  // why not, for the log
    std::string source;  // where the release in Temp came from, for the log
};

// Takes the release whose manifest `manifestSource` names into Temp of `folder` (the objects lie
// beside the manifest, in its folder's objects/), at manifestSource.installedVersion. With
// `everyByte` (a repair), every file is read, whatever its record says; with `settingsStay`
// (the installed version itself), the release's client.ini is not brought. When the files that
// differ weigh about as much as the whole release (their bytes, and a request each), none is
// fetched: the full package is the lighter way. The records of the files that stay are written.
// Temp must be empty or absent; whatever keeps the release from lying in Temp whole (a fault, a
// file that is not the listed one) leaves no Temp and nothing of the files. The URLs that fail
// slowly cost `budget`. Each step is written to `log`.
TakenFiles TakeFiles(const CProgramFolder& folder, const ArchiveSource& manifestSource,
                     bool settingsStay, bool everyByte, CSlowUrlBudget& budget, CRunLog& log);
