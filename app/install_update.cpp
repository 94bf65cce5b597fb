#include "app/install_update.h"

#include "app/self_update.h"
#include "folders/copy_folder.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "process/process_wait.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

namespace {

// Gives the client.ini that the package brings the key in use when it has none or an empty
// one. Done in Temp, before the copy, so that no moment of the installation leaves the program
// folder with a client.ini that has lost its key. False when it cannot be done.
bool KeepKeyInPackagedClientIni(const std::string& extractFolder, const std::string& keyToKeep,
                                CRunLog& log)
{
    const std::string packaged = AppendText(extractFolder, "\\client.ini");
    if (keyToKeep.empty() || !platform::PathExists(packaged))
        return true;
    const std::optional<std::string> key =
        platform::ReadProfileTextIfPresent("upgrade", "pubkey", packaged.c_str());
    if (key && !key->empty())
        return true;
    platform::ClearReadOnly(packaged);
    platform::WriteProfileText("upgrade", "pubkey", keyToKeep.c_str(), packaged.c_str());
    if (platform::ReadProfileTextIfPresent("upgrade", "pubkey", packaged.c_str()) != keyToKeep)
        return false;
    log.Write("key: the package's client.ini has no key; the key in use is kept in it");
    return true;
}

}  // namespace

bool InstallUpdate(const std::string& programFolder, const std::string& extractFolder,
                   const CProfileIni& clientSettings, int serverVersion,
                   const std::string& keyToKeep, CRunLog& log)
{
    if (!WaitForEveryProcessExit("Quenbrook.exe")) {
        log.Write("wait: Quenbrook.exe's end can no longer be seen; nothing installed, Temp kept");
        return true;
    }
    if (!KeepKeyInPackagedClientIni(extractFolder, keyToKeep, log)) {
        log.Write("dropped: the package's client.ini cannot be given the key; nothing installed");
        return true;
    }
    const CSelfUpdate self(platform::ModuleFileNameWide());
    const CSelfUpdate::Taken newUpdater = self.TakeFrom(extractFolder);
    if (newUpdater == CSelfUpdate::Taken::Failed) {
        log.Write("dropped: the new updater cannot be taken out of Temp; nothing installed");
        return true;
    }
    if (CopyFolder(extractFolder, programFolder) == 0) {
        log.Write("install: a file could not be copied; Temp and the version kept, the "
                  "application is not started");
        return false;
    }
    // Last of the files, so that a failed copy leaves the running updater in place.
    if (newUpdater == CSelfUpdate::Taken::Taken) {
        if (!self.SwapIn()) {
            log.Write("install: the new updater could not be put in place; the version kept, "
                      "the application is not started");
            return false;
        }
        log.Write("install: the new updater is in place; the old one is set aside");
    }
    DeleteFolder(extractFolder);
    // Recorded last: a version in client.ini always stands for files that were installed.
    clientSettings.WriteVersion(serverVersion);
    log.Write("install: done, version " + std::to_string(serverVersion) + " recorded");
    return true;
}
