#pragma once
// One archive of a release (the full package, or a delta from the installed version) taken from
// the server into "Temp": downloaded, checked, measured against the room on the volume and
// extracted, or dropped whole.
#include "fetch/fetch_archive.h"
#include "release/announcement.h"
#include "report/run_record.h"

#include <string>

class CRunLog;

enum class UnpackOutcome {
    Ready,    // the release lies in Temp; the archive file is gone
    Dropped,  // nothing of it is kept: the archive file and Temp are gone
    Stopped,  // a tool could not be started: the run must stop, the application not started
};

struct Unpacked {
    UnpackOutcome outcome = UnpackOutcome::Dropped;
    // Why it was dropped, for the log: "the download failed", ...
    std::string reason;
    RunReason cause = RunReason::None;
};

// Fetches `archive` into the program folder (fetch/fetch_archive.h), the URLs that fail slowly
// costing `budget`, holds a signed one from its check until it is extracted, first making sure
// that the extracted tree fits on the volume with a margin to spare, and deletes it. Temp must
// be empty or absent. Each step is written to `log`.
Unpacked UnpackRelease(const CProgramFolder& folder, const ArchiveSource& archive,
                       CSlowUrlBudget& budget, CRunLog& log);

struct TakenRelease {
    UnpackOutcome outcome = UnpackOutcome::Dropped;
    // Where the release in Temp came from, for the log: "the full package", "the delta from
    // version 4".
    std::string source;
    // Why it was dropped, for the report.
    RunReason reason = RunReason::None;
};

// Takes the release that `announced` (read from the server.ini of `folder`) names into Temp
// of `folder`, at `installedVersion`: the files of it that the folder does not hold as listed,
// when server.ini offers the release's files (app/release_files.h; with `everyByte`, every file
// read); else, or whatever keeps those from Temp, the delta from that version when server.ini
// offers one that can be used; and, whatever keeps the delta from being used before the
// installation starts, the full package in the same run. After key handovers, a release must
// bring the key they end in. Every request goes out as `proxy` chooses. Temp must be empty or
// absent. Each step, and why the files, a delta or the release were dropped, is written to `log`.
TakenRelease TakeRelease(const CProgramFolder& folder, const Announcement& announced,
                         int installedVersion, bool everyByte, const CProxyChoice& proxy,
                         CRunLog& log);
