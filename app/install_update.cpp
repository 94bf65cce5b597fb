#include "app/install_update.h"

#include "folders/copy_folder.h"
#include "folders/delete_folder.h"
#include "process/process_wait.h"
#include "settings/profile_ini.h"

bool InstallUpdate(const std::string& programFolder, const std::string& extractFolder,
                   const CProfileIni& clientSettings, int serverVersion)
{
    if (!WaitForEveryProcessExit("Quenbrook.exe"))
        return true;
    if (CopyFolder(extractFolder, programFolder) == 0)
        return false;
    DeleteFolder(extractFolder);
    // Recorded last: a version in client.ini always stands for files that were installed.
    clientSettings.WriteVersion(serverVersion);
    return true;
}
