#pragma once
// One archive of a release (the full package, or a delta from the installed version) taken from
// the server into "Temp": downloaded, checked, measured against the room on the volume and
// extracted, or dropped whole.
#include "release/release_text.h"

#include <optional>
#include <string>

class CRunLog;

struct ReleaseArchive {
    // What the log calls it at the start of its download line: "package" or "delta".
    const char* kind = "package";
    std::string url;
    // With a key: the statement whose length and digest the downloaded bytes must have.
    std::optional<ReleaseStatement> signedBytes;
};

enum class UnpackOutcome {
    Ready,    // the release lies in Temp; the archive file is gone
    Dropped,  // nothing of it is kept: the archive file and Temp are gone
    Stopped,  // a tool could not be started: the run must stop, the application not started
};

struct Unpacked {
    UnpackOutcome outcome = UnpackOutcome::Dropped;
    // Why it was dropped, for the log: "the download failed", ...
    std::string reason;
};

// Downloads `archive` into the program folder under the updater's own name (bounded by its
// signed length, when it has one), holds it while it is checked against `signedBytes` and
// extracted, first making sure that the extracted tree fits on the volume with a margin to
// spare, and deletes it. Temp must be empty or absent. Each step is written to `log`.
Unpacked UnpackRelease(const std::string& programFolder, const ReleaseArchive& archive,
                       CRunLog& log);
