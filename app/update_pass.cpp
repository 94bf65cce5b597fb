#include "app/update_pass.h"

#include "app/install_update.h"
#include "app/self_update.h"
#include "app/unpack_release.h"
#include "app/update_progress.h"
#include "app/update_text.h"
#include "probation/failed_releases.h"
#include "probation/probation.h"
#include "rollout/rollout.h"
#include "fetch/download.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/module.h"
#include "platform/process.h"
#include "release/release_check.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"
#include "settings/client_settings.h"

#include <algorithm>
#include <optional>

namespace {

std::string ReadServerText(const CProfileIni& serverSettings, const char* section, const char* key)
{
    char path[CProfileIni::kPathSize];
    serverSettings.GetFilePath(path);
    return platform::ReadProfileText(section, key, path);
}

// The URLs of an archive in `section` of server.ini: url= and then url2= to url9=, those that
// are set. A refused one (another scheme, a character that cannot be passed on) is left out,
// and the log says so; the URLs are not signed, so none of them can stop the update.
std::vector<std::string> ReadArchiveUrls(const CProfileIni& serverSettings,
                                         const std::string& section, CRunLog& log)
{
    std::vector<std::string> urls;
    for (int number = 1; number <= kMostArchiveUrls; ++number) {
        const std::string key = number == 1 ? "url" : "url" + std::to_string(number);
        const std::string url = ReadServerText(serverSettings, section.c_str(), key.c_str());
        if (url.empty() && number != 1)
            continue;
        if (IsUrlRefused(url)) {
            log.Write("[" + section + "] " + key + " refused (not http:// or https://, or a "
                      "character that cannot be passed on); passed over");
            continue;
        }
        urls.push_back(url);
    }
    return urls;
}

// The release that server.ini announces. Without a key in client.ini, its version as the
// platform reads the integer and nothing checked. With one, only a signed statement counts:
// its strictly read version, the package's length and digest, and a signature over them that
// verifies under the key, or under a key that server.ini's handovers lead to from it; anything
// else is a refusal, whose reason is in `refusal`.
struct Announcement {
    int version = 0;
    std::optional<ReleaseStatement> statement;
    const char* refusal = nullptr;
    ReleaseKey checkKey;                     // what the statement verified under; a delta's too
    std::optional<ReleasePair> keyToBring;   // after handovers: the key the release must bring
    int handovers = 0;
};

// The handovers that server.ini carries in [key.1], [key.2], ..., up to the first section that
// has none of old, new and signature. server.ini is hostile: a section that does not read
// strictly, or more of them than a client follows, is a fault of the whole chain.
struct KeyHandovers {
    std::vector<KeyHandover> chain;
    const char* fault = nullptr;
};

KeyHandovers ReadKeyHandovers(const CProfileIni& serverSettings)
{
    KeyHandovers read;
    for (int number = 1;; ++number) {
        const std::string section = "key." + std::to_string(number);
        const std::string oldKey = ReadServerText(serverSettings, section.c_str(), "old");
        const std::string newKey = ReadServerText(serverSettings, section.c_str(), "new");
        const std::string signature = ReadServerText(serverSettings, section.c_str(), "signature");
        if (oldKey.empty() && newKey.empty() && signature.empty())
            return read;
        if (number > kMostKeyHandovers) {
            read.fault = "server.ini holds more than 8 key handovers";
            return read;
        }
        const std::optional<KeyHandover> handover = ParseKeyHandover(oldKey, newKey, signature);
        if (!handover) {
            read.fault = "a [key.N] section of server.ini holds no key handover (old, new and "
                         "signature, each read strictly)";
            return read;
        }
        read.chain.push_back(*handover);
    }
}

// A release that does not verify under the key in use counts when the handovers lead from that
// key to the key it verifies under: the last key reached, or the one that handed over to it (a
// release that brings a new key is signed by the old one). Either way the release must bring
// the last key, which then is the key in use. The refusal, or nothing.
const char* CheckThroughHandovers(const ReleaseKey& key, const CProfileIni& serverSettings,
                                  Announcement& announced)
{
    const KeyHandovers handovers = ReadKeyHandovers(serverSettings);
    if (handovers.fault != nullptr)
        return handovers.fault;
    if (handovers.chain.empty())
        return "the release's signature does not verify under the key";
    const KeyChain chain = FollowKeyChain(key, handovers.chain);
    if (chain.fault != nullptr)
        return chain.fault;
    if (chain.steps == 0)
        return "the release's signature does not verify under the key, and no key handover of "
               "server.ini starts from it";
    if (VerifyReleaseStatement(chain.last, *announced.statement))
        announced.checkKey = chain.last;
    else if (VerifyReleaseStatement(chain.handingOver, *announced.statement))
        announced.checkKey = chain.handingOver;
    else
        return "the release's signature does not verify under the key that the key handovers "
               "lead to, nor under the one that handed over to it";
    announced.keyToBring = chain.last.point;
    announced.handovers = chain.steps;
    return nullptr;
}

Announcement ReadAnnouncement(const ReleaseKey& key, const CProfileIni& serverSettings)
{
    Announcement announced;
    announced.checkKey = key;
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
    announced.statement = ParseReleaseStatement(ReadServerText(serverSettings, "upgrade", "ver"),
                                                ReadServerText(serverSettings, "upgrade", "length"),
                                                ReadServerText(serverSettings, "upgrade", "sha256"),
                                                ReadServerText(serverSettings, "upgrade", "signature"));
    if (!announced.statement) {
        announced.refusal = "server.ini holds no signed release (ver, length, sha256 and "
                            "signature, each read strictly)";
        return announced;
    }
    if (!VerifyReleaseStatement(key, *announced.statement)) {
        announced.refusal = CheckThroughHandovers(key, serverSettings, announced);
        if (announced.refusal != nullptr) {
            announced.statement.reset();
            return announced;
        }
    }
    announced.version = announced.statement->version;
    return announced;
}

// Whether the client.ini of the release in `extractFolder` holds exactly `key` (in either case
// of its digits).
bool BringsKey(const std::string& extractFolder, const ReleasePair& key)
{
    const std::string packaged = AppendText(extractFolder, "\\client.ini");
    const std::optional<std::string> text =
        platform::ReadProfileTextIfPresent("upgrade", "pubkey", packaged.c_str());
    return text && ParseReleaseKeyText(*text) == key;
}

// The delta that server.ini offers from the installed version to the announced one, in its
// section "delta.<installed version>", when it may be used; otherwise why not. Its base and
// target are read strictly and must be exactly those two versions; with a key, they and the
// delta's length and digest must be a delta statement that verifies under it. What a delta
// cannot make is never tried: a delta applied to another version would leave a mix of two
// releases under the new version's number.
struct DeltaOffer {
    std::optional<ArchiveSource> archive;
    std::string passedOver;  // empty when server.ini offers none
};

DeltaOffer ReadDeltaOffer(const ReleaseKey& key, const CProfileIni& serverSettings,
                          const InstalledVersions& versions, CRunLog& log)
{
    DeltaOffer offer;
    const std::string section = "delta." + std::to_string(versions.local);
    const auto read = [&](const char* name) {
        return ReadServerText(serverSettings, section.c_str(), name);
    };
    const std::string url = read("url");
    const std::string base = read("from");
    if (url.empty() && base.empty()) {
        return offer;
    }
    ArchiveSource archive{"delta", {}, std::nullopt, versions.local};
    std::optional<int32_t> from = ParseReleaseVersion(base);
    std::optional<int32_t> target = ParseReleaseVersion(read("ver"));
    if (key.state == ReleaseKeyState::Usable) {
        const std::optional<DeltaStatement> statement =
            ParseDeltaStatement(base, read("ver"), read("length"), read("sha256"), read("signature"));
        if (!statement) {
            offer.passedOver = "no signed delta statement (from, ver, length, sha256 and "
                               "signature, each read strictly)";
            return offer;
        }
        if (!VerifyDeltaStatement(key, *statement)) {
            offer.passedOver = "its signature does not verify under the key";
            return offer;
        }
        from = statement->base;
        target = statement->target.version;
        archive.signedBytes = statement->target;
    }
    if (from != versions.local || target != versions.server) {
        offer.passedOver = "it is not made from version " + std::to_string(versions.local) +
                           " to version " + std::to_string(versions.server) +
                           " (from and ver, read strictly)";
        return offer;
    }
    archive.urls = ReadArchiveUrls(serverSettings, section, log);
    if (archive.urls.empty()) {
        offer.passedOver = "every url of it is refused";
        return offer;
    }
    offer.archive = std::move(archive);
    return offer;
}

}  // namespace

bool RunUpdatePass(const std::string& programFolder)
{
    CRunLog off;
    return RunUpdatePass(programFolder, RunSettings(), off);
}

bool RunUpdatePass(const std::string& programFolder, const RunSettings& run, CRunLog& log,
                   PendingProbation* pending)
{
    // The check's time counts from the updater's start, Windows' start of the process included.
    const uint64_t startedAt = platform::MonotonicMilliseconds() - platform::MillisecondsSinceStart();
    const std::string clientIniPath = AppendText(programFolder, "client.ini");
    CProfileIni clientSettings(clientIniPath.c_str());
    CProfileIni serverSettings(AppendText(programFolder, "server.ini").c_str());
    // A program folder too long for the settings paths cannot be updated; the application
    // is still started rather than never.
    if (!clientSettings.IsPathAccepted() || !serverSettings.IsPathAccepted())
        return true;
    if (ReadClientSettings(clientIniPath).log)
        log.Open(AppendText(programFolder, "updater.log"));
    // Before anything else: an installation that a killed run left unfinished is rolled back
    // (or, where it was done, finished), so that the settings read below are one release's.
    if (!RecoverInterruptedInstallation(programFolder, clientSettings, log))
        return false;
    CSelfUpdate(platform::ModuleFileNameWide()).RemoveLeftovers();

    const ClientSettings client = ReadClientSettings(clientIniPath);
    const int clientVersion = client.version;
    const ReleaseKey key = ReadReleaseKey(client.keyText);
    // A release signed under the key may bring a client.ini with a new key, not one without.
    const std::string keyToKeep =
        key.state == ReleaseKeyState::Usable && client.keyText ? *client.keyText : std::string();
    log.Write("run: program folder " + programFolder + ", local version " +
              std::to_string(clientVersion) +
              (key.state == ReleaseKeyState::Absent ? ", no key: packages are not checked"
                                                    : ", signed releases only"));
    for (const std::string& line : run.refused)
        log.Write(line);
    for (const std::string& line : client.check.refused)
        log.Write(line);
    if (client.check.urls.empty()) {
        log.Write("check: client.ini names no address of server.ini that can be used ([air] "
                  "url); no update this run");
        return true;
    }

    // Only what this run downloads is acted upon: a server.ini of an earlier run is gone first,
    // and a download that fails (no answer, an HTTP error, a stall, a cut, a limit) is deleted
    // at once. Each address is tried in turn until one answers, all of them within the check's
    // time, so that no server can hold the application's start for longer; each gets an equal
    // share of what is left, so that one that never answers leaves the next its turn.
    const std::string serverIniPath = AppendText(programFolder, "server.ini");
    const std::vector<std::string>& urls = client.check.urls;
    const uint64_t checkEnd = startedAt + static_cast<uint64_t>(client.check.seconds) * 1000;
    std::optional<Announcement> announcement;
    for (std::size_t index = 0; index < urls.size(); ++index) {
        const std::string& url = urls[index];
        const uint64_t now = platform::MonotonicMilliseconds();
        if (now >= checkEnd) {
            log.Write("check: the check's " + std::to_string(client.check.seconds) +
                      " s are spent; " + UrlForLog(url) + " is not tried");
            break;
        }
        const uint64_t share = (checkEnd - now) / (urls.size() - index);
        const DownloadResult settings = Download(serverIniPath, url,
                                                 SettingsTransferLimits(std::max<uint64_t>(share, 1)),
                                                 clientVersion);
        if (settings.outcome == DownloadOutcome::NotStarted) {
            log.Write("check: curl.exe could not be started; stopped, the application is not "
                      "started");
            return false;
        }
        log.Write("check: server.ini from " + UrlForLog(url) + ": " +
                  DownloadResultForLog(settings));
        if (settings.outcome != DownloadOutcome::Done)
            continue;
        announcement = ReadAnnouncement(key, serverSettings);
        // A server.ini that holds no release this updater can take is a failed answer too;
        // the next address may hold one. An unusable key of our own refuses them all.
        if (announcement->refusal == nullptr || key.state == ReleaseKeyState::Unusable ||
            index + 1 == urls.size())
            break;
        log.Write(std::string("check: ") + announcement->refusal + "; the next address");
        announcement.reset();
    }
    if (!announcement) {
        log.Write("check: failed; no update this run");
        return true;
    }
    const Announcement& announced = *announcement;
    if (announced.refusal != nullptr) {
        log.Write(std::string("dropped: ") + announced.refusal + "; nothing installed");
        return true;
    }
    if (announced.handovers > 0)
        log.Write("key: the release is signed under a newer key, reached from the key in use "
                  "through " + std::to_string(announced.handovers) +
                  (announced.handovers == 1 ? " key handover" : " key handovers") +
                  "; the release must bring the key they end in");
    const int serverVersion = announced.version;
    if (clientVersion >= serverVersion) {
        // No part of an earlier download is of use any more.
        DeletePartialsBut(programFolder, {});
        log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
                  std::to_string(serverVersion) + ": no update due");
        return true;
    }
    log.Write("versions: local " + std::to_string(clientVersion) + ", server " +
              std::to_string(serverVersion) + ": update due");
    // A release that failed to start here is not tried again; a later one is.
    if (HasFailedHere(programFolder, serverVersion)) {
        log.Write("versions: version " + std::to_string(serverVersion) +
                  " failed to start here; waiting for a later one");
        return true;
    }
    // A staged rollout: the release is due here only once this machine's share is below the
    // pace the server sets. Nothing is deleted: it is only not yet this machine's turn.
    const std::optional<std::string> rolloutText =
        platform::ReadProfileTextIfPresent("upgrade", "rollout", serverIniPath.c_str());
    const std::optional<int> rollout = rolloutText ? ParseRolloutPercent(*rolloutText) : 100;
    if (!rollout)
        log.Write("rollout: [upgrade] rollout= is not a whole percent from 0 to 100 (read "
                  "strictly); taken as 0");
    const int share = RolloutShare(platform::MachineIdentity(), run.application, serverVersion);
    if (share >= rollout.value_or(0)) {
        log.Write("rollout " + std::to_string(rollout.value_or(0)) + "%, this machine's share " +
                  std::to_string(share) + ": not yet");
        return true;
    }

    // The opt-in window, from here to the end of the pass (before the application starts),
    // whichever way the pass ends.
    std::optional<CUpdateProgress> progress;
    if (client.progress)
        progress.emplace(client.title.empty() ? "Tallowmere" : client.title);

    const InstalledVersions versions{clientVersion, serverVersion};
    const std::string extractFolder = AppendText(programFolder, "Temp");
    // Whatever an interrupted run left in Temp must not be installed with this release; a Temp
    // that cannot be emptied drops the update before anything is downloaded.
    DeleteFolder(extractFolder);
    if (platform::PathExists(extractFolder)) {
        log.Write("dropped: Temp cannot be emptied; nothing installed");
        return true;
    }

    // A delta from the installed version costs a fraction of the full package. Whatever keeps
    // it from being used before the installation starts, the full package is fetched in the
    // same run, as if there had been no delta.
    const DeltaOffer delta = ReadDeltaOffer(announced.checkKey, serverSettings, versions, log);
    // A part of an earlier download is continued only for the archives of this release.
    std::vector<ReleaseDigest> partsToKeep;
    if (announced.statement)
        partsToKeep.push_back(announced.statement->sha256);
    if (delta.archive && delta.archive->signedBytes)
        partsToKeep.push_back(delta.archive->signedBytes->sha256);
    DeletePartialsBut(programFolder, partsToKeep);
    // The URLs that fail slowly, the delta's and the package's, share one budget of time.
    CSlowUrlBudget slowUrls;
    if (delta.archive) {
        const Unpacked unpacked = UnpackRelease(programFolder, *delta.archive, slowUrls, log);
        if (unpacked.outcome == UnpackOutcome::Stopped)
            return false;
        if (unpacked.outcome == UnpackOutcome::Ready) {
            if (!announced.keyToBring || BringsKey(extractFolder, *announced.keyToBring))
                return InstallUpdate(programFolder, extractFolder, clientSettings, versions,
                                     "the delta from version " + std::to_string(clientVersion),
                                     keyToKeep, run.waitFor, log, pending);
            DeleteFolder(extractFolder);
            if (platform::PathExists(extractFolder)) {
                log.Write("dropped: Temp cannot be emptied; nothing installed");
                return true;
            }
            log.Write("delta: passed over, its client.ini does not hold the key that the key "
                      "handovers lead to; the full package instead");
        } else {
            log.Write("delta: passed over, " + unpacked.reason + "; the full package instead");
        }
    } else if (delta.passedOver.empty()) {
        log.Write("delta: none from version " + std::to_string(clientVersion) +
                  "; the full package");
    } else {
        log.Write("delta: passed over, " + delta.passedOver + "; the full package instead");
    }

    // The package URLs are not signed: when every one is refused, the update is dropped like a
    // failed download, so that no server can keep the application from starting.
    const ArchiveSource package{"package", ReadArchiveUrls(serverSettings, "upgrade", log),
                                announced.statement, clientVersion};
    if (package.urls.empty()) {
        log.Write("dropped: every [upgrade] url is refused; nothing downloaded");
        return true;
    }
    const Unpacked unpacked = UnpackRelease(programFolder, package, slowUrls, log);
    if (unpacked.outcome == UnpackOutcome::Stopped)
        return false;
    if (unpacked.outcome == UnpackOutcome::Dropped) {
        log.Write("dropped: " + unpacked.reason + "; nothing installed, retried next run");
        return true;
    }
    // After handovers, only the key they end in speaks for the publisher: a release that
    // brought any other would install a key that no handover names.
    if (announced.keyToBring && !BringsKey(extractFolder, *announced.keyToBring)) {
        DeleteFolder(extractFolder);
        log.Write("dropped: the package's client.ini does not hold the key that the key "
                  "handovers lead to; nothing installed, the key in use kept");
        return true;
    }
    return InstallUpdate(programFolder, extractFolder, clientSettings, versions,
                         "the full package", keyToKeep, run.waitFor, log, pending);
}
