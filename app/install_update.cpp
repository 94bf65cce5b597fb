#include "app/install_update.h"
#include "settings/client_keys.h"

#include "app/self_update.h"
#include "folders/delete_folder.h"
#include "install/file_records.h"
#include "install/install_transaction.h"
#include "probation/failed_releases.h"
#include "probation/probation.h"
#include "settings/client_settings.h"
#include "settings/keep_player_keys.h"
#include "install/removal_plan.h"
#include "install/reserved_names.h"
#include "log/run_log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/wide_path.h"
#include "process/process_wait.h"
#include "progress/progress_report.h"
#include "release/release_check.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

namespace {

enum class Prepared { Ready, CannotWrite, UnusableKey };

// Prepares the client.ini that the package brings, in Temp, before the copy: it takes the
// installed version (so that a copy that stops after it, or a package without a version,
// never leaves a lower version or none) and, when it has no key or an empty one, the key in
// use (so that no package can switch the check off). A key of its own that cannot be used is
// refused while a key is in use: installed, it would refuse every later release for good.
Prepared PrepareClientIni(const CProgramFolder& folder, int localVersion,
                          const std::string& keyToKeep, CRunLog& log)
{
    const std::string packaged = folder.PathInTemp(OwnName::ClientIni);
    if (!platform::PathExists(packaged))
        return Prepared::Ready;
    const std::optional<std::string> key = platform::ReadProfileTextIfPresent(
        kReleaseKeySection, kReleaseKeyName, packaged.c_str());
    const bool bringsKey = key && !key->empty();
    if (!keyToKeep.empty() && bringsKey && ReadReleaseKey(key).state != ReleaseKeyState::Usable)
        return Prepared::UnusableKey;

    platform::ClearReadOnly(packaged);
    if (!keyToKeep.empty() && !bringsKey) {
        platform::WriteProfileText(kReleaseKeySection, kReleaseKeyName, keyToKeep.c_str(),
                                   packaged.c_str());
        if (platform::ReadProfileTextIfPresent(kReleaseKeySection, kReleaseKeyName,
                                               packaged.c_str()) != keyToKeep)
            return Prepared::CannotWrite;
        log.Write("key: the package's client.ini has no key; the key in use is kept in it");
    }
    const std::string version = std::to_string(localVersion);
    platform::WriteProfileText("upgrade", "ver", version.c_str(), packaged.c_str());
    if (platform::ReadProfileTextIfPresent("upgrade", "ver", packaged.c_str()) != version)
        return Prepared::CannotWrite;
    return Prepared::Ready;
}

// What the installation removed of what the release dropped, and what it kept of it because a
// player or a mod changed it.
void LogRemovals(const ApplyReport& report, CRunLog& log)
{
    if (!report.installedManifestProblem.empty())
        log.Write("remove: the installed " + CProgramFolder::NameForLog(OwnName::Manifest) +
                  " cannot be used (" +
                  report.installedManifestProblem + "); nothing removed");
    if (report.removedFiles != 0 || report.removedFolders != 0)
        log.Write("remove: " + std::to_string(report.removedFiles) + " files and " +
                  std::to_string(report.removedFolders) +
                  " folders that the release no longer carries");
    constexpr std::size_t kMostNamed = 20;
    for (std::size_t i = 0; i < report.changed.size() && i < kMostNamed; ++i)
        log.Write("remove: " + platform::AnsiForLog(report.changed[i]) +
                  " is kept: its bytes are not those the installed release put there");
    if (report.changed.size() > kMostNamed)
        log.Write("remove: and " + std::to_string(report.changed.size() - kMostNamed) +
                  " more changed files are kept");
}

// Whether the release in Temp will have its start watched once installed: its own client.ini
// asks for a probation, or, when it brings none, the installed one does.
bool WillBeWatched(const CProgramFolder& folder)
{
    const std::wstring packaged = folder.WidePathInTemp(OwnName::ClientIni);
    const bool brought = platform::PathExists(folder.PathInTemp(OwnName::ClientIni));
    return (brought ? ReadRunSettingsOf(packaged, folder) : ReadRunSettings(folder))
               .probationSeconds > 0;
}

// A span of time for the log, in seconds with one decimal: "11.6 s".
std::string SecondsForLog(uint64_t milliseconds)
{
    return std::to_string(milliseconds / 1000) + "." + std::to_string(milliseconds % 1000 / 100) +
           " s";
}

}  // namespace

bool RecoverInterruptedInstallation(const CProgramFolder& folder, CRunLog& log)
{
    const CProfileIni clientSettings(folder.Path(OwnName::ClientIni).c_str());
    const CInstallTransaction interrupted(folder);
    const RecoveryResult found = interrupted.Recover();
    switch (found.outcome) {
    case Recovery::None:
        return true;
    case Recovery::RolledBack: {
        std::string givenUp;
        for (const std::string& problem : found.problems)
            givenUp += "; given up for good: " + problem;
        log.Write("recover: an interrupted installation was rolled back; the program folder is "
                  "as it was" + givenUp);
        return true;
    }
    case Recovery::PutBack:
        // A release that failed to start was being put back when the run ended: it is, with
        // the version before it, and it is recorded as failed (again, when the run had got to
        // that already) so that it is never tried here again.
        RecordFailedRelease(folder, found.failedVersion);
        clientSettings.WriteVersion(found.version);
        log.Write("recover: a release that failed to start was put back; version " +
                  std::to_string(found.version) + " recorded");
        return true;
    case Recovery::Done: {
        // Done but for what follows the commit: the new updater, if the release brought one,
        // waits beside the running one, and the version may not be recorded yet. The version
        // is the journal's, which this updater wrote: no name on disk can choose it.
        const CSelfUpdate self(folder);
        if (self.HasPending())
            self.SwapIn();
        // What is left in Temp of a done installation is its empty folders.
        DeleteFolder(folder.Path(OwnName::Temp));
        clientSettings.WriteVersion(found.version);
        interrupted.Discard();
        log.Write("recover: an interrupted installation was done; it is finished, version " +
                  std::to_string(found.version) + " recorded");
        return true;
    }
    case Recovery::Stale: {
        // Its files were written since (the release reinstalled over the folder, say): what is
        // there and client.ini's version stay as they are; what Temp holds of it goes.
        DeleteFolder(folder.Path(OwnName::Temp));
        char path[CProfileIni::kPathSize];
        clientSettings.GetFilePath(path);
        log.Write("recover: the interrupted installation's files were changed since (a "
                  "reinstall?); its journal and backup are discarded, the program folder kept as "
                  "it is, version " +
                  std::to_string(platform::ReadProfileInt("upgrade", "ver", 0, path)) +
                  " as client.ini says");
        return true;
    }
    case Recovery::Failed:
        break;
    }
    log.Write("recover: an interrupted installation cannot be rolled back whole (a file in "
              "use); stopped, the application is not started");
    return false;
}

bool InstallUpdate(const CProgramFolder& folder, const InstalledVersions& versions,
                   const std::string& source, const std::string& keyToKeep,
                   const std::string& waitFor, CRunLog& log, RunRecord& record,
                   PendingProbation* pending, bool* installed)
{
    // Every way out but the installation's end is a drop of this kind or another.
    record.Set(RunOutcome::Dropped, RunReason::Content);
    const std::string extractFolder = folder.Path(OwnName::Temp);
    // A release that holds a name the updater keeps for itself, by any spelling, would clash
    // with the updater's own files: it is refused before anything is moved, whoever signed it.
    if (const std::optional<OwnNameClash> clash = FindOwnNameClash(folder)) {
        DeleteFolder(extractFolder);
        log.Write("dropped: the release holds " + DescribeClash(*clash) + "; nothing installed");
        return true;
    }
    const std::string packaged = folder.PathInTemp(OwnName::ClientIni);
    if (platform::PathExists(packaged)) {
        // The machine's own keys (its channel, its log, ...) are the player's, not the
        // release's: they go into the release's client.ini as this machine has them.
        std::vector<std::string> kept;
        platform::ClearReadOnly(packaged);
        if (!KeepPlayerKeys(folder.Path(OwnName::ClientIni), packaged, kept)) {
            DeleteFolder(extractFolder);
            log.Write("dropped: the package's client.ini cannot be given this machine's own keys; "
                      "nothing installed");
            return true;
        }
        if (!kept.empty()) {
            std::string keys;
            for (const std::string& key : kept)
                keys += (keys.empty() ? "" : ", ") + key;
            log.Write("install: this machine's own " + keys + " kept over the release's");
        }
        // The release's client.ini is what the next run checks with, on this machine's channel:
        // one that leaves it no address it can use would cut this machine off from every later
        // release.
        if (const std::optional<std::string> problem =
                ReleaseCheckProblem(ReadCheckValues(packaged))) {
            DeleteFolder(extractFolder);
            log.Write("dropped: " + *problem + "; nothing installed");
            return true;
        }
    }
    // Only a wait that has something to wait for is shown, and said.
    const std::vector<uint32_t> waitedFor = FindProcessIds(waitFor);
    if (!waitedFor.empty()) {
        if (IsProgressListened())
            ReportProgress(ProgressStep::Waiting, 0, 0, waitFor);
        log.Write("wait: " + std::to_string(waitedFor.size()) + " process" +
                  (waitedFor.size() == 1 ? "" : "es") + " of " + waitFor +
                  " running; the installation waits for them to end");
    }
    const uint64_t waitStarted = platform::MonotonicMilliseconds();
    if (!WaitForEveryProcessExit(waitFor)) {
        record.reason = RunReason::Wait;
        log.Write("wait: " + waitFor +
                  "'s end can no longer be seen; nothing installed, Temp kept");
        return true;
    }
    if (!waitedFor.empty())
        log.Write("wait: " + waitFor + " ended; waited " +
                  SecondsForLog(platform::MonotonicMilliseconds() - waitStarted));
    switch (PrepareClientIni(folder, versions.local, keyToKeep, log)) {
    case Prepared::Ready:
        break;
    case Prepared::UnusableKey:
        record.reason = RunReason::Key;
        DeleteFolder(extractFolder);
        log.Write("dropped: the package's client.ini holds a key that cannot be used; nothing "
                  "installed, the key in use kept");
        return true;
    case Prepared::CannotWrite:
        record.reason = RunReason::Install;
        log.Write("dropped: the package's client.ini cannot be given the version and the key; "
                  "nothing installed");
        return true;
    }
    const CSelfUpdate self(folder);
    const CSelfUpdate::Taken newUpdater = self.TakeFrom();
    record.reason = RunReason::Updater;
    if (newUpdater == CSelfUpdate::Taken::Failed) {
        log.Write("dropped: the new updater cannot be taken out of Temp; nothing installed");
        return true;
    }
    // A new updater that cannot start here would fail every later run: it must answer first.
    if (newUpdater == CSelfUpdate::Taken::Taken) {
        std::string why;
        if (!self.ProvesItRuns(why)) {
            self.RemoveLeftovers();
            DeleteFolder(extractFolder);
            log.Write("dropped: the release's updater does not run here (" + why +
                      "); nothing installed, the running updater kept");
            return true;
        }
        log.Write("install: the release's updater answered its check; it takes over once the "
                  "rest is in place");
    }
    // A file of the installed release that is gone before this one came (an antivirus took it)
    // and that this one does not bring again is no fault of this release: its probation, if
    // it has one, gives no verdict.
    std::optional<std::wstring> lost;
    if (pending != nullptr && WillBeWatched(folder))
        lost = FindLostInstalledFile(folder);
    // Every file moved into its place, what it replaces kept, as one step: a file that cannot
    // be put in place rolls all of it back.
    const CInstallTransaction install(folder);
    ApplyReport report;
    Applied applied = install.Apply(versions.local, versions.server, report);
    std::string& reason = report.reason;
    if (applied == Applied::Done && !install.Commit()) {
        std::vector<std::string> problems;
        applied = install.RollBack(problems) == Applied::InUse ? Applied::InUse
                                                                : Applied::RolledBack;
        reason = "the installation cannot be marked done";
    }
    if (applied != Applied::Done && newUpdater == CSelfUpdate::Taken::Taken)
        self.PutBack();
    switch (applied) {
    case Applied::Done:
        break;
    case Applied::InUse:
        record.Set(RunOutcome::Failed, RunReason::InUse);
        log.Write("install: " + reason +
                  " (in use); all of it rolled back, Temp and the version kept, the "
                  "application is not started");
        return false;
    case Applied::Refused:
    case Applied::RolledBack:
        // A cause that stays would fail every run the same way: the release is dropped and the
        // application started.
        record.reason = applied == Applied::Refused ? RunReason::Content : RunReason::Install;
        DeleteFolder(extractFolder);
        log.Write("dropped: " + reason +
                  (applied == Applied::RolledBack ? "; all of it rolled back" : "") +
                  "; nothing installed");
        return true;
    }
    LogRemovals(report, log);
    // After the rest, so that a rolled-back installation leaves the running updater in place.
    // When it cannot be put in place, the rest is installed but not the version: the next run
    // installs the release again, with its updater.
    if (newUpdater == CSelfUpdate::Taken::Taken) {
        if (!self.SwapIn()) {
            self.PutBack();
            install.Discard();
            log.Write("install: the new updater could not be put in place; the version kept, "
                      "the release is installed again next run");
            return true;
        }
        log.Write("install: the new updater is in place; the old one is set aside");
    }
    DeleteFolder(extractFolder);
    RecordInstalledFiles(folder, report.placed);
    if (installed != nullptr)
        *installed = true;
    record.Set(RunOutcome::Installed, RunReason::None);
    // Recorded last, before the journal goes (a run killed in between records it from there):
    // a version in client.ini always stands for files that were installed.
    CProfileIni(folder.Path(OwnName::ClientIni).c_str()).WriteVersion(versions.server);
    // A release on probation keeps the previous one's backup until its start has been watched;
    // a run killed before that leaves a done installation, which the next run finishes.
    const int probation = ReadRunSettings(folder).probationSeconds;
    if (pending != nullptr && probation > 0) {
        pending->installed = true;
        pending->versions = versions;
        pending->updaterSwapped = newUpdater == CSelfUpdate::Taken::Taken;
        if (lost)
            pending->noVerdict = platform::AnsiForLog(*lost) +
                                 " of the installed release was missing before this release came";
        log.Write("install: done, version " + std::to_string(versions.server) + " recorded, from " +
                  source + "; its start is watched for " + std::to_string(probation) + " s");
        return true;
    }
    install.Discard();
    log.Write("install: done, version " + std::to_string(versions.server) + " recorded, from " +
              source);
    return true;
}

bool ConcludeProbation(const CProgramFolder& folder, const PendingProbation& pending,
                       const ProbationVerdict* verdict, CRunLog& log, RunRecord& record)
{
    const CInstallTransaction install(folder);
    const std::string version = std::to_string(pending.versions.server);
    if (verdict == nullptr)
        record.reason = RunReason::NoVerdict;
    if (verdict == nullptr || !verdict->failed) {
        install.Discard();
        log.Write("probation: " + (verdict == nullptr ? "no verdict, " + pending.noVerdict
                                                      : verdict->why) +
                  "; version " + version + " is kept");
        return false;
    }
    // Failed to start: put back, by this run or the next; or, where it cannot be marked for
    // that, kept (installed, for the reason that it failed to start).
    record.reason = RunReason::Start;
    if (!install.MarkFailedStart()) {
        log.Write("probation: " + verdict->why + ", but the installation cannot be marked to "
                  "be put back; version " + version + " stays");
        return false;
    }
    RecordFailedRelease(folder, pending.versions.server);
    record.outcome = RunOutcome::PutBack;
    if (pending.updaterSwapped) {
        // The running updater back in its place; the release's goes with the release.
        const CSelfUpdate self(folder);
        if (self.SwapBack())
            self.RemoveLeftovers();
    }
    std::vector<std::string> problems;
    if (install.RollBack(problems) == Applied::InUse) {
        log.Write("probation: " + verdict->why + "; version " + version +
                  " failed to start here, and is put back by the next run (a file in use)");
        return false;
    }
    const std::string previous = std::to_string(pending.versions.local);
    CProfileIni(folder.Path(OwnName::ClientIni).c_str()).WriteVersion(pending.versions.local);
    std::string givenUp;
    for (const std::string& problem : problems)
        givenUp += "; given up for good: " + problem;
    log.Write("probation: " + verdict->why + "; version " + version +
              " failed to start here: version " + previous + " is put back" + givenUp);
    return true;
}
