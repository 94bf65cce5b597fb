#include "app/update_pass.h"

#include "app/install_update.h"
#include "app/repair.h"
#include "app/self_update.h"
#include "app/unpack_release.h"
#include "app/update_check.h"
#include "app/update_progress.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "network/proxy_choice.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "report/run_record.h"
#include "settings/client_settings.h"
#include "settings/program_folder.h"
#include "settings/profile_ini.h"

#include <optional>

bool RunUpdatePass(const CProgramFolder& folder)
{
    CRunLog off;
    RunRecord record;
    return RunUpdatePass(folder, RunSettings(), off, record);
}

bool RunUpdatePass(const CProgramFolder& folder, const RunSettings& run, CRunLog& log,
                   RunRecord& record, PendingProbation* pending)
{
    // The check's time counts from the updater's start, Windows' start of the process included.
    const uint64_t startedAt = platform::MonotonicMilliseconds() - platform::MillisecondsSinceStart();
    // A program folder too long for the settings paths cannot be updated; the application
    // is still started rather than never.
    if (!CProfileIni(folder.Path(OwnName::ClientIni).c_str()).IsPathAccepted() ||
        !CProfileIni(folder.Path(OwnName::ServerIni).c_str()).IsPathAccepted())
        return true;
    if (ReadClientSettings(folder.Path(OwnName::ClientIni)).log)
        log.Open(folder.Path(OwnName::Log));
    // Before anything else: an installation that a killed run left unfinished is rolled back
    // (or, where it was done, finished), so that the settings read below are one release's.
    if (!RecoverInterruptedInstallation(folder, log))
        return false;
    CSelfUpdate(folder).RemoveLeftovers();

    const ClientSettings client = ReadClientSettings(folder.Path(OwnName::ClientIni));
    record.before = client.version;
    record.refusedByPlayer = client.reportsRefused;
    const ReleaseKey key = ReadReleaseKey(client.keyText);
    // A release signed under the key may bring a client.ini with a new key, not one without.
    const std::string keyToKeep =
        key.state == ReleaseKeyState::Usable && client.keyText ? *client.keyText : std::string();
    log.Write("run: program folder " + folder.Ansi() + ", local version " +
              std::to_string(client.version) +
              (key.state == ReleaseKeyState::Absent ? ", no key: packages are not checked"
                                                    : ", signed releases only") +
              (client.check.channel.empty() ? "" : ", channel " + client.check.channel));
    for (const std::string& line : run.refused)
        log.Write(line);
    for (const std::string& line : client.check.refused)
        log.Write(line);
    if (client.check.urls.empty()) {
        log.Write("check: client.ini names no address of server.ini that can be used ([air] "
                  "url); no update this run");
        return true;
    }

    // Every request of the run goes through the proxy chosen here (or none).
    const CProxyChoice proxy = CProxyChoice::ForRun(folder.Path(OwnName::ClientIni), log);
    // server.ini, from the first address that answers within the check's time.
    const CheckResult check = CheckServer(client.check, key, folder.Path(OwnName::ServerIni),
                                          client.version, startedAt, proxy, log);
    if (check.outcome != CheckOutcome::Announced) {
        if (check.refused != RunReason::None)
            record.Set(RunOutcome::Dropped, check.refused);
        return check.outcome != CheckOutcome::Stopped;
    }
    const Announcement& announced = check.announced;
    record.release = announced.version;
    if (announced.handovers > 0)
        log.Write("key: the release is signed under a newer key, reached from the key in use "
                  "through " + std::to_string(announced.handovers) +
                  (announced.handovers == 1 ? " key handover" : " key handovers") +
                  "; the release must bring the key they end in");
    // A repair that client.ini asks for mends the installed release when no update is due, or
    // comes with the update that is.
    const bool due = IsDueHere(folder, announced, client.version, run.application, log, record);
    if (!due && !IsRepairDue(client, announced, log))
        return true;

    // The opt-in window, from here to the end of the pass (before the application starts),
    // whichever way the pass ends.
    std::optional<CUpdateProgress> progress;
    if (client.progress)
        progress.emplace(client.title.empty() ? "Tallowmere" : client.title);

    // Whatever an interrupted run left in Temp must not be installed with this release; a Temp
    // that cannot be emptied drops the update before anything is downloaded.
    DeleteFolder(folder.Path(OwnName::Temp));
    if (platform::PathExists(folder.Path(OwnName::Temp))) {
        log.Write("dropped: Temp cannot be emptied; nothing installed");
        record.Set(RunOutcome::Dropped, RunReason::InUse);
        return true;
    }

    // What the folder lacks of the release's files, or the delta from the installed version, or
    // else the full package, into Temp.
    const TakenRelease taken =
        TakeRelease(folder, announced, client.version, client.repair, proxy, log);
    if (taken.outcome == UnpackOutcome::Stopped)
        record.Set(RunOutcome::Failed, RunReason::Tool);
    if (taken.outcome == UnpackOutcome::Dropped)
        record.Set(RunOutcome::Dropped, taken.reason);
    if (taken.outcome != UnpackOutcome::Ready)
        return taken.outcome != UnpackOutcome::Stopped;
    // A repair of the installed release is not on probation: the release was kept already.
    bool installed = false;
    const bool start = InstallUpdate(folder, {client.version, announced.version}, taken.source,
                                     keyToKeep, run.waitFor, log, record, due ? pending : nullptr,
                                     &installed);
    if (installed && client.repair)
        EndRepair(folder, log);
    return start;
}
