#pragma once
// The probation of a release: with [run] probation=S in client.ini, the installation keeps the
// backup of the previous release, the application is started as usual and watched for S
// seconds. When it ends within them with an exit code other than 0 (a crash, a missing DLL,
// an exception), or cannot be started at all, the release failed to start: the previous
// release is put back whole with its version, the failed version is recorded so that it is
// never installed on this machine again (probation/failed_releases.h), and the previous
// application is started. When it still runs after S seconds, or ended with 0 (a launcher that
// starts the game and exits), the installation is kept and its backup removed. A run killed
// during the probation leaves a done installation, which the next run finishes: a second
// start of a good release is never undone.
#include "app/install_update.h"
#include "platform/process.h"

#include <string>

class CRunLog;

// What an installation of this run leaves for the probation.
struct PendingProbation {
    // A release was installed and its backup kept.
    bool installed = false;
    InstalledVersions versions;
    // It brought a new updater, now in place; the running one lies aside.
    bool updaterSwapped = false;
};

// Watches the application of a release on probation for `seconds`: `started` tells whether it
// could be started, `application` holds its process. True when the release failed to start
// and the previous one was put back: the caller starts the application again, as the
// program folder's client.ini now says. `programFolder` is ANSI with its trailing backslash.
bool WatchProbation(const std::string& programFolder, const std::string& applicationName,
                    int seconds, const PendingProbation& pending, bool started,
                    const platform::CProcessHandles& application, CRunLog& log);
