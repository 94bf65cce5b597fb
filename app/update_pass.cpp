#include "app/update_pass.h"

#include "app/install_update.h"
#include "app/update_text.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/signature.h"
#include "process/tool_runner.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

#include <optional>
#include <vector>

namespace {

bool ToolSucceeded(const std::optional<uint32_t>& exitCode)
{
    return exitCode.has_value() && *exitCode == 0;
}

// A package that could not be fetched or unpacked whole: nothing of it may be installed now
// or by a later run, and client.ini keeps its version so that the next run tries again.
void DiscardFetchedUpdate(const std::string& packagePath, const std::string& extractFolder)
{
    platform::DeleteOneFile(packagePath);
    DeleteFolder(extractFolder);
}

// With a signing key in client.ini ([upgrade] pubkey), a package is unpacked only when the
// signature that server.ini gives for it ([upgrade] sig) checks out under that key. Without
// a key, packages are taken as they come, as servers that sign nothing expect.
bool PackageIsTrusted(const CProfileIni& clientSettings, const CProfileIni& serverSettings,
                      const std::string& packagePath)
{
    char path[CProfileIni::kPathSize];
    clientSettings.GetFilePath(path);
    const std::string keyText = platform::ReadProfileText("upgrade", "pubkey", path);
    if (keyText.empty())
        return true;
    serverSettings.GetFilePath(path);
    const std::string signatureText = platform::ReadProfileText("upgrade", "sig", path);
    std::vector<uint8_t> key;
    std::vector<uint8_t> signature;
    return ParseHexBytes(keyText, key) && ParseHexBytes(signatureText, signature) &&
           platform::VerifyFileSignature(packagePath, key, signature);
}

}  // namespace

bool RunUpdatePass(const std::string& programFolder)
{
    CRunLog off;
    return RunUpdatePass(programFolder, off);
}

bool RunUpdatePass(const std::string& programFolder, CRunLog& log)
{
    CProfileIni clientSettings(AppendText(programFolder, "client.ini").c_str());
    CProfileIni serverSettings(AppendText(programFolder, "server.ini").c_str());
    // A program folder too long for the settings paths cannot be updated; the application
    // is still started rather than never.
    if (!clientSettings.IsPathAccepted() || !serverSettings.IsPathAccepted())
        return true;

    char path[CProfileIni::kPathSize];
    clientSettings.GetFilePath(path);
    if (platform::ReadProfileInt("upgrade", "log", 0, path) == 1)
        log.Open(AppendText(programFolder, "updater.log"));
    clientSettings.GetFilePath(path);
    const std::string clientUrl = platform::ReadProfileText("air", "url", path);
    clientSettings.GetFilePath(path);
    const int clientVersion = platform::ReadProfileInt("upgrade", "ver", 0, path);
    log.Write("run: program folder " + programFolder + ", local version " +
              std::to_string(clientVersion));

    if (IsUrlRefused(clientUrl)) {
        log.Write("check: [air] url refused (not http:// or https://, or a character that cannot "
                  "be passed on); stopped, the application is not started");
        return false;
    }
    // Only what this run downloads is acted upon: a server.ini of an earlier run is gone first,
    // and a download that fails (no answer, an HTTP error, a stall, a cut) brings no update.
    const std::string serverIniPath = AppendText(programFolder, "server.ini");
    platform::DeleteOneFile(serverIniPath);
    std::optional<uint32_t> exitCode;
    if (!RunAndWait(DownloadCommandLine(serverIniPath, clientUrl, kMaxSettingsBytes), &exitCode)) {
        log.Write("check: curl.exe could not be started; stopped, the application is not started");
        return false;
    }
    log.Write("check: server.ini from " + UrlForLog(clientUrl) + ": curl.exe " +
              ExitCodeForLog(exitCode));
    if (!ToolSucceeded(exitCode)) {
        log.Write("check: failed; no update this run");
        return true;
    }

    serverSettings.GetFilePath(path);
    const int serverVersion = platform::ReadProfileInt("upgrade", "ver", 0, path);
    if (clientVersion >= serverVersion) {
        log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
                  std::to_string(serverVersion) + ": no update due");
        return true;
    }
    log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
              std::to_string(serverVersion) + ": update due");

    serverSettings.GetFilePath(path);
    const std::string packageUrl = platform::ReadProfileText("upgrade", "url", path);
    if (IsUrlRefused(packageUrl)) {
        log.Write("package: [upgrade] url refused (not http:// or https://, or a character that "
                  "cannot be passed on); stopped, the application is not started");
        return false;
    }

    const std::string packageName = PackageNameFromUrl(packageUrl);
    const std::string packagePath = AppendText(programFolder, packageName);
    const std::string extractFolder = AppendText(programFolder, "Temp");

    // Whatever an interrupted run left in Temp must not be installed with this release; a Temp
    // that cannot be emptied drops the update before anything is downloaded.
    DeleteFolder(extractFolder);
    if (platform::PathExists(extractFolder)) {
        log.Write("dropped: Temp cannot be emptied; nothing installed");
        return true;
    }

    if (!RunAndWait(DownloadCommandLine(packagePath, packageUrl, 0), &exitCode)) {
        log.Write("package: curl.exe could not be started; stopped, the application is not started");
        return false;
    }
    log.Write("package: " + UrlForLog(packageUrl) + " as " + packageName + ": curl.exe " +
              ExitCodeForLog(exitCode));
    if (!ToolSucceeded(exitCode)) {
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the download failed; nothing installed, retried next run");
        return true;
    }
    if (!PackageIsTrusted(clientSettings, serverSettings, packagePath)) {
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the signature does not check out; nothing installed");
        return true;
    }

    if (!RunAndWait(ExtractCommandLine(programFolder, packagePath), &exitCode)) {
        log.Write("extract: 7za.exe could not be started; stopped, the application is not started");
        return false;
    }
    log.Write("extract: into Temp: 7za.exe " + ExitCodeForLog(exitCode));
    if (!ToolSucceeded(exitCode)) {
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the extraction failed; nothing installed, retried next run");
        return true;
    }
    platform::DeleteOneFile(packagePath);

    return InstallUpdate(programFolder, extractFolder, clientSettings, serverVersion, log);
}
