#pragma once
#include "report/run_record.h"

#include <string>

class CProgramFolder;
class CRunLog;
struct ProbationVerdict;

// The version installed now and the one being installed.
struct InstalledVersions {
    int local = 0;
    int server = 0;
};

// What an installation of this run leaves for the probation of its start.
struct PendingProbation {
    // A release was installed and its backup kept.
    bool installed = false;
    InstalledVersions versions;
    // It brought a new updater, now in place; the running one lies aside.
    bool updaterSwapped = false;
    // Why the probation may give no verdict, for the log; empty when it may.
    std::string noVerdict;
};

// Finds what an installation that a killed run left behind: an unfinished one is rolled back,
// so that the program folder is as it was before it; a done one is finished (its new updater
// put in place, its version recorded in the client.ini of `folder`, its backup removed). False
// when an unfinished one cannot be rolled back whole: the run must stop, the application not
// started, and the next run tries again. Each step is written to `log`.
bool RecoverInterruptedInstallation(const CProgramFolder& folder, CRunLog& log);

// Installs an update that has been extracted into Temp of `folder`: waits until no process of
// the image name `waitFor` runs (every copy of it; none when it is empty), moves the extracted
// tree over the program folder as one step (install/install_transaction.h), removes the
// extraction folder and records `versions.server` in client.ini; the log says it came from
// `source` ("the full package", ...). Returns false only when the installation failed and
// was rolled back (the application must then not be started); true when
// installed, and when the installation was given up before the copy (the wait could not be
// finished, the packaged client.ini cannot be prepared or brings an unusable key, the new
// updater cannot be put in place).
// A packaged client.ini is first given this machine's own keys (settings/player_keys.h) as the
// installed one holds them, and then judged on this machine's channel (ReleaseCheckProblem).
// It is prepared in Temp before the copy, so that no moment of the copy can
// leave the program folder with less than the installed state: it is given `versions.local`
// (the new version is recorded only once everything is in place) and, when `keyToKeep` (the
// release key in use, empty when none is configured) is not empty and it has no key or an
// empty one, that key. With a key in use, a packaged key that is present but unusable drops
// the update: it would refuse every later release. Each step is written to `log`. When the
// installed client.ini asks for a probation ([run] probation=) and `pending` is given, the
// backup of the previous release is kept and `pending` says so (probation/probation.h). How it
// ended is set in `record`. Once the release is in place, the files it placed are recorded
// (install/file_records.h), and `installed`, when given, is set.
bool InstallUpdate(const CProgramFolder& folder, const InstalledVersions& versions,
                   const std::string& source, const std::string& keyToKeep,
                   const std::string& waitFor, CRunLog& log, RunRecord& record,
                   PendingProbation* pending = nullptr, bool* installed = nullptr);

// Ends the probation of the release that `pending` describes with `verdict` (probation/
// probation.h), or with none when `pending.noVerdict` says why there is none: a release that
// did not fail is kept (its backup removed); one that failed is put back whole with the version
// before it and recorded as failed here. The journal is marked first and the failure recorded
// next, so that a run cut off at any later moment has the next one finish the put-back. True
// when the previous release is back: the caller starts the application again, as the program
// folder's client.ini now says. How it ended is set in `record`.
bool ConcludeProbation(const CProgramFolder& folder, const PendingProbation& pending,
                       const ProbationVerdict* verdict, CRunLog& log, RunRecord& record);
