#pragma once
// The probation of a release: with [run] probation=S in client.ini, the installation keeps the
// backup of the previous release, the application is started as usual, in a group with every
// process it starts (platform/process_group.h), and the group is watched for S seconds or until
// every process of it has ended. When any of them crashes (an exception's or the loader's exit
// code, or a crash reporter started for it), the application ends with an exit code other than
// 0, or it cannot be started at all, the release failed to start: the processes left of it are
// ended, the previous release is put back whole with its version, the failed version is
// recorded so that it is never installed on this machine again (probation/failed_releases.h),
// and the previous application is started. Otherwise the installation is kept and its backup
// removed. A release is never judged by the machine's state: when the application already ran
// as the release was installed, or a file of the installed release was missing before it came,
// there is no verdict and the release is kept. A run killed during the probation leaves a done
// installation, which the next run finishes: a second start of a good release is never undone.
#include "app/install_update.h"
#include "platform/process.h"

#include <string>

class CRunLog;
namespace platform {
class CProcessGroup;
}

// What an installation of this run leaves for the probation.
struct PendingProbation {
    // A release was installed and its backup kept.
    bool installed = false;
    InstalledVersions versions;
    // It brought a new updater, now in place; the running one lies aside.
    bool updaterSwapped = false;
    // Why the probation may give no verdict, for the log; empty when it may.
    std::string noVerdict;
};

// Watches the application of a release on probation for `seconds`: `started` tells whether it
// could be started, `application` holds its process, and `group`, when it is not null and holds
// that process, every process the application starts. True when the release failed to start
// and the previous one was put back: the caller starts the application again, as the program
// folder's client.ini now says. `programFolder` is ANSI with its trailing backslash.
bool WatchProbation(const std::string& programFolder, const std::string& applicationName,
                    int seconds, const PendingProbation& pending, bool started,
                    const platform::CProcessHandles& application, platform::CProcessGroup* group,
                    CRunLog& log);
