#include "app/update_pass.h"

#include "app/install_update.h"
#include "app/self_update.h"
#include "app/update_text.h"
#include "fetch/download.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/locked_file.h"
#include "platform/module.h"
#include "process/tool_runner.h"
#include "release/release_check.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

#include <optional>

namespace {

// The archive tool's listing of the package, kept only while it is read.
constexpr const char* kListingName = "updater.download.list";
constexpr uint64_t kMaxListingBytes = uint64_t{256} << 20;
// What the extraction must leave free on the volume: room for the settings, the log and the
// folders' own records.
constexpr uint64_t kRoomMarginBytes = uint64_t{8} << 20;

std::string BytesForLog(const std::optional<uint64_t>& bytes)
{
    return bytes ? std::to_string(*bytes) : std::string("unknown");
}

bool ToolSucceeded(const std::optional<uint32_t>& exitCode)
{
    return exitCode.has_value() && *exitCode == 0;
}

// A package that could not be fetched or unpacked whole, or is not the signed one: nothing of
// it may be installed now or by a later run, and client.ini keeps its version so that the next
// run tries again.
void DiscardFetchedUpdate(const std::string& packagePath, const std::string& extractFolder)
{
    platform::DeleteOneFile(packagePath);
    DeleteFolder(extractFolder);
}

std::string ReadServerText(const CProfileIni& serverSettings, const char* key)
{
    char path[CProfileIni::kPathSize];
    serverSettings.GetFilePath(path);
    return platform::ReadProfileText("upgrade", key, path);
}

// The release that server.ini announces. Without a key in client.ini, its version as the
// platform reads the integer and nothing checked. With one, only a signed statement counts:
// its strictly read version, the package's length and digest, and a signature over them that
// verifies under the key; anything else is a refusal, whose reason is in `refusal`.
struct Announcement {
    int version = 0;
    std::optional<ReleaseStatement> statement;
    const char* refusal = nullptr;
};

Announcement ReadAnnouncement(const ReleaseKey& key, const CProfileIni& serverSettings)
{
    Announcement announced;
    if (key.state == ReleaseKeyState::Absent) {
        char path[CProfileIni::kPathSize];
        serverSettings.GetFilePath(path);
        announced.version = platform::ReadProfileInt("upgrade", "ver", 0, path);
        return announced;
    }
    if (key.state == ReleaseKeyState::Unusable) {
        announced.refusal = "[upgrade] pubkey of client.ini is not a usable key; every package "
                            "is refused";
        return announced;
    }
    announced.statement = ParseReleaseStatement(
        ReadServerText(serverSettings, "ver"), ReadServerText(serverSettings, "length"),
        ReadServerText(serverSettings, "sha256"), ReadServerText(serverSettings, "signature"));
    if (!announced.statement) {
        announced.refusal = "server.ini holds no signed release (ver, length, sha256 and "
                            "signature, each read strictly)";
        return announced;
    }
    if (!VerifyReleaseStatement(key, *announced.statement)) {
        announced.refusal = "the release's signature does not verify under the key";
        announced.statement.reset();
        return announced;
    }
    announced.version = announced.statement->version;
    return announced;
}

// Whether the downloaded package, held so that nobody can change it before 7za.exe has read
// it, is the one the statement signs: its length first, then its digest.
bool PackageIsTheSignedOne(platform::CLockedFile& package, const ReleaseStatement& statement)
{
    uint64_t size = 0;
    platform::Sha256Digest digest{};
    uint64_t bytesRead = 0;
    return package.GetSize(size) && size == statement.length &&
           package.GetSha256(digest, bytesRead) &&
           PackageMatchesStatement(statement, bytesRead, digest);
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
    // Before anything else: an installation that a killed run left unfinished is rolled back
    // (or, where it was done, finished), so that the settings read below are one release's.
    if (!RecoverInterruptedInstallation(programFolder, clientSettings, log))
        return false;
    CSelfUpdate(platform::ModuleFileNameWide()).RemoveLeftovers();

    clientSettings.GetFilePath(path);
    const std::string clientUrl = platform::ReadProfileText("air", "url", path);
    clientSettings.GetFilePath(path);
    const int clientVersion = platform::ReadProfileInt("upgrade", "ver", 0, path);
    clientSettings.GetFilePath(path);
    const std::optional<std::string> keyText =
        platform::ReadProfileTextIfPresent("upgrade", "pubkey", path);
    const ReleaseKey key = ReadReleaseKey(keyText);
    log.Write("run: program folder " + programFolder + ", local version " +
              std::to_string(clientVersion) +
              (key.state == ReleaseKeyState::Absent ? ", no key: packages are not checked"
                                                    : ", signed releases only"));

    if (IsUrlRefused(clientUrl)) {
        log.Write("check: [air] url refused (not http:// or https://, or a character that cannot "
                  "be passed on); stopped, the application is not started");
        return false;
    }
    // Only what this run downloads is acted upon: a server.ini of an earlier run is gone first,
    // and a download that fails (no answer, an HTTP error, a stall, a cut, a limit) is deleted
    // at once and brings no update.
    const std::string serverIniPath = AppendText(programFolder, "server.ini");
    const DownloadResult settings = Download(serverIniPath, clientUrl, SettingsTransferLimits());
    if (settings.outcome == DownloadOutcome::NotStarted) {
        log.Write("check: curl.exe could not be started; stopped, the application is not started");
        return false;
    }
    log.Write("check: server.ini from " + UrlForLog(clientUrl) + ": " +
              DownloadResultForLog(settings));
    if (settings.outcome != DownloadOutcome::Done) {
        log.Write("check: failed; no update this run");
        return true;
    }

    const Announcement announced = ReadAnnouncement(key, serverSettings);
    if (announced.refusal != nullptr) {
        log.Write(std::string("dropped: ") + announced.refusal + "; nothing installed");
        return true;
    }
    const int serverVersion = announced.version;
    if (clientVersion >= serverVersion) {
        log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
                  std::to_string(serverVersion) + ": no update due");
        return true;
    }
    log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
              std::to_string(serverVersion) + ": update due");

    serverSettings.GetFilePath(path);
    const std::string packageUrl = platform::ReadProfileText("upgrade", "url", path);
    // The package URL is not signed: a refused one drops the update like a failed download,
    // so that no server can keep the application from starting.
    if (IsUrlRefused(packageUrl)) {
        log.Write("dropped: [upgrade] url refused (not http:// or https://, or a character that "
                  "cannot be passed on); nothing downloaded");
        return true;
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

    // A signed package is bounded by its signed length, whether or not the answer names one.
    const uint64_t maxBytes = announced.statement ? announced.statement->length : 0;
    const DownloadResult fetched = Download(packagePath, packageUrl, PackageTransferLimits(maxBytes));
    if (fetched.outcome == DownloadOutcome::NotStarted) {
        log.Write("package: curl.exe could not be started; stopped, the application is not started");
        return false;
    }
    log.Write("package: " + UrlForLog(packageUrl) + " as " + packageName + ": " +
              DownloadResultForLog(fetched));
    if (fetched.outcome != DownloadOutcome::Done) {
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the download failed; nothing installed, retried next run");
        return true;
    }
    // Held from the check until 7za.exe has read it: what was checked is what is unpacked.
    platform::CLockedFile package;
    if (announced.statement) {
        if (!package.Open(packagePath) || !PackageIsTheSignedOne(package, *announced.statement)) {
            package.Close();
            DiscardFetchedUpdate(packagePath, extractFolder);
            log.Write("dropped: the package is not the signed one (its length or SHA-256 "
                      "differs); nothing installed");
            return true;
        }
        log.Write("signature: checked; version " + std::to_string(announced.statement->version) +
                  ", " + std::to_string(announced.statement->length) + " bytes, sha256 " +
                  LowerHex(announced.statement->sha256));
    }

    // The room first: the extracted tree must fit on the volume with a margin to spare (the
    // installation then moves files, and keeps what it replaces by renaming it, so it needs no
    // more). What cannot be measured is not extracted either.
    std::optional<uint32_t> exitCode;
    const std::string listingPath = AppendText(programFolder, kListingName);
    if (!RunAndWait(ListCommandLine(packagePath), &exitCode, listingPath)) {
        log.Write("room: 7za.exe could not be started; stopped, the application is not started");
        return false;
    }
    const std::optional<std::string> listing =
        ToolSucceeded(exitCode) ? platform::ReadFileTail(listingPath, kMaxListingBytes) : std::nullopt;
    platform::DeleteOneFile(listingPath);
    const std::optional<uint64_t> unpacked =
        listing ? UnpackedBytesFromListing(*listing) : std::nullopt;
    const std::optional<uint64_t> room = platform::FreeBytes(programFolder);
    const uint64_t needed = unpacked.value_or(UINT64_MAX);
    const uint64_t free = room.value_or(0);
    if (free < kRoomMarginBytes || needed > free - kRoomMarginBytes) {
        package.Close();
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the volume has no room for the extracted release (" +
                  BytesForLog(unpacked) + " bytes unpacked, " + BytesForLog(room) +
                  " bytes free); nothing installed, retried next run");
        return true;
    }

    if (!RunAndWait(ExtractCommandLine(programFolder, packagePath), &exitCode)) {
        log.Write("extract: 7za.exe could not be started; stopped, the application is not started");
        return false;
    }
    package.Close();
    log.Write("extract: into Temp: 7za.exe " + ExitCodeForLog(exitCode));
    if (!ToolSucceeded(exitCode)) {
        DiscardFetchedUpdate(packagePath, extractFolder);
        log.Write("dropped: the extraction failed; nothing installed, retried next run");
        return true;
    }
    platform::DeleteOneFile(packagePath);

    // A package signed under the key may bring a client.ini with a new key, not one without.
    const std::string keyToKeep =
        key.state == ReleaseKeyState::Usable && keyText ? *keyText : std::string();
    return InstallUpdate(programFolder, extractFolder, clientSettings,
                         InstalledVersions{clientVersion, serverVersion}, keyToKeep, log);
}
