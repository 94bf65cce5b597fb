#pragma once
class CProgramFolder;
class CRunLog;
struct PendingProbation;
struct RunRecord;
struct RunSettings;

// One update pass over `folder`, which the ANSI calls must reach: reads client.ini, downloads
// server.ini with curl.exe and, when the server's version is higher, downloads the delta from
// the local version that server.ini offers, or else (none, or one that cannot be used) the
// full package, extracts it into "Temp" with 7za.exe and installs it. True when the run goes on to start the
// application; false when it must stop at once (a tool could not be started, a URL was
// refused, or the installation's copy failed). With [upgrade] log=1 in client.ini, `log` is
// opened on "updater.log" in the program folder and each step is written to it, with the
// [run] values of `run` that are not used. The installation waits for `run.waitFor`. A release
// that failed to start here (probation/failed_releases.h) is passed over, and so is one whose
// staged rollout has not reached this machine yet (rollout/rollout.h). With `pending`, an
// installation whose client.ini asks for a probation keeps its backup and says so there. What
// became of a release that was due, or passed over or held, is set in `record`
// (report/run_record.h).
bool RunUpdatePass(const CProgramFolder& folder, const RunSettings& run, CRunLog& log,
                   RunRecord& record, PendingProbation* pending = nullptr);

// The same with no log and [run]'s defaults.
bool RunUpdatePass(const CProgramFolder& folder);
