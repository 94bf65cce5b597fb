#include "app/install_update.h"

#include "folders/copy_folder.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "process/process_wait.h"
#include "settings/profile_ini.h"

bool InstallUpdate(const std::string& programFolder, const std::string& extractFolder,
                   const CProfileIni& clientSettings, int serverVersion, CRunLog& log)
{
    if (!WaitForEveryProcessExit("Quenbrook.exe")) {
        log.Write("wait: Quenbrook.exe's end can no longer be seen; nothing installed, Temp kept");
        return true;
    }
    if (CopyFolder(extractFolder, programFolder) == 0) {
        log.Write("install: a file could not be copied; Temp and the version kept, the "
                  "application is not started");
        return false;
    }
    DeleteFolder(extractFolder);
    // Recorded last: a version in client.ini always stands for files that were installed.
    clientSettings.WriteVersion(serverVersion);
    log.Write("install: done, version " + std::to_string(serverVersion) + " recorded");
    return true;
}
