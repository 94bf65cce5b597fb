#include "app/install_update.h"

#include "app/self_update.h"
#include "folders/delete_folder.h"
#include "install/install_transaction.h"
#include "log/run_log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "process/process_wait.h"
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
Prepared PrepareClientIni(const std::string& extractFolder, int localVersion,
                          const std::string& keyToKeep, CRunLog& log)
{
    const std::string packaged = AppendText(extractFolder, "\\client.ini");
    if (!platform::PathExists(packaged))
        return Prepared::Ready;
    const std::optional<std::string> key =
        platform::ReadProfileTextIfPresent("upgrade", "pubkey", packaged.c_str());
    const bool bringsKey = key && !key->empty();
    if (!keyToKeep.empty() && bringsKey && ReadReleaseKey(key).state != ReleaseKeyState::Usable)
        return Prepared::UnusableKey;

    platform::ClearReadOnly(packaged);
    if (!keyToKeep.empty() && !bringsKey) {
        platform::WriteProfileText("upgrade", "pubkey", keyToKeep.c_str(), packaged.c_str());
        if (platform::ReadProfileTextIfPresent("upgrade", "pubkey", packaged.c_str()) != keyToKeep)
            return Prepared::CannotWrite;
        log.Write("key: the package's client.ini has no key; the key in use is kept in it");
    }
    const std::string version = std::to_string(localVersion);
    platform::WriteProfileText("upgrade", "ver", version.c_str(), packaged.c_str());
    if (platform::ReadProfileTextIfPresent("upgrade", "ver", packaged.c_str()) != version)
        return Prepared::CannotWrite;
    return Prepared::Ready;
}

}  // namespace

bool RecoverInterruptedInstallation(const std::string& programFolder,
                                    const CProfileIni& clientSettings, CRunLog& log)
{
    const CInstallTransaction interrupted(programFolder, AppendText(programFolder, "Temp"));
    switch (interrupted.Recover()) {
    case Recovery::None:
        return true;
    case Recovery::RolledBack:
        log.Write("recover: an interrupted installation was rolled back; the program folder is "
                  "as it was");
        return true;
    case Recovery::Done: {
        // Done but for what follows the commit: the new updater, if the release brought one,
        // waits beside the running one, and the version may not be recorded yet.
        const CSelfUpdate self(platform::ModuleFileNameWide());
        if (self.HasPending())
            self.SwapIn();
        const std::optional<int> version = interrupted.CommittedVersion();
        if (version)
            clientSettings.WriteVersion(*version);
        interrupted.Discard();
        log.Write("recover: an interrupted installation was done; it is finished" +
                  (version ? ", version " + std::to_string(*version) + " recorded"
                           : std::string()));
        return true;
    }
    case Recovery::Failed:
        break;
    }
    log.Write("recover: an interrupted installation cannot be rolled back whole (a file in "
              "use?); stopped, the application is not started");
    return false;
}

bool InstallUpdate(const std::string& programFolder, const std::string& extractFolder,
                   const CProfileIni& clientSettings, const InstalledVersions& versions,
                   const std::string& source, const std::string& keyToKeep, CRunLog& log)
{
    if (!WaitForEveryProcessExit("Quenbrook.exe")) {
        log.Write("wait: Quenbrook.exe's end can no longer be seen; nothing installed, Temp kept");
        return true;
    }
    switch (PrepareClientIni(extractFolder, versions.local, keyToKeep, log)) {
    case Prepared::Ready:
        break;
    case Prepared::UnusableKey:
        DeleteFolder(extractFolder);
        log.Write("dropped: the package's client.ini holds a key that cannot be used; nothing "
                  "installed, the key in use kept");
        return true;
    case Prepared::CannotWrite:
        log.Write("dropped: the package's client.ini cannot be given the version and the key; "
                  "nothing installed");
        return true;
    }
    const CSelfUpdate self(platform::ModuleFileNameWide());
    const CSelfUpdate::Taken newUpdater = self.TakeFrom(extractFolder);
    if (newUpdater == CSelfUpdate::Taken::Failed) {
        log.Write("dropped: the new updater cannot be taken out of Temp; nothing installed");
        return true;
    }
    // Every file moved into its place, what it replaces kept, as one step: a file that cannot
    // be put in place rolls all of it back, and Temp holds the whole release again.
    const CInstallTransaction install(programFolder, extractFolder);
    if (!install.Apply(versions.server) || !install.Commit()) {
        install.RollBack();
        if (newUpdater == CSelfUpdate::Taken::Taken)
            self.PutBack(extractFolder);
        log.Write("install: a file could not be put in place; all of it rolled back, Temp and "
                  "the version kept, the application is not started");
        return false;
    }
    // After the rest, so that a rolled-back installation leaves the running updater in place.
    // When it cannot be put in place, the rest is installed but not the version: the next run
    // installs the release again, with its updater.
    if (newUpdater == CSelfUpdate::Taken::Taken) {
        if (!self.SwapIn()) {
            self.PutBack(extractFolder);
            install.Discard();
            log.Write("install: the new updater could not be put in place; the version kept, "
                      "the release is installed again next run");
            return true;
        }
        log.Write("install: the new updater is in place; the old one is set aside");
    }
    DeleteFolder(extractFolder);
    // Recorded last, before the record of the installation goes (a run killed in between
    // records it from there): a version in client.ini always stands for files that were
    // installed.
    clientSettings.WriteVersion(versions.server);
    install.Discard();
    log.Write("install: done, version " + std::to_string(versions.server) + " recorded, from " +
              source);
    return true;
}
