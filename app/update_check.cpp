#include "app/update_check.h"

#include "fetch/download.h"
#include "fetch/fetch_archive.h"
#include "log/run_log.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "probation/failed_releases.h"
#include "rollout/rollout.h"
#include "settings/check_settings.h"

#include <algorithm>

CheckResult CheckServer(const CheckSettings& check, const ReleaseKey& key,
                        const std::string& serverIniPath, int installedVersion,
                        uint64_t startedAt, const CProxyChoice& proxy, CRunLog& log)
{
    CheckResult result;
    const std::vector<std::string>& urls = check.urls;
    const uint64_t checkEnd = startedAt + static_cast<uint64_t>(check.seconds) * 1000;
    for (std::size_t index = 0; index < urls.size(); ++index) {
        const std::string& url = urls[index];
        const uint64_t now = platform::MonotonicMilliseconds();
        if (now >= checkEnd) {
            log.Write("check: the check's " + std::to_string(check.seconds) + " s are spent; " +
                      UrlForLog(url) + " is not tried");
            break;
        }
        // An equal share of what is left, so that one that never answers leaves the next its
        // turn.
        const uint64_t share = (checkEnd - now) / (urls.size() - index);
        const DownloadResult settings =
            Download(serverIniPath, url, SettingsTransferLimits(std::max<uint64_t>(share, 1)),
                     installedVersion, PartialBytes::Discard, false, &proxy);
        if (settings.outcome == DownloadOutcome::NotStarted) {
            log.Write("check: curl.exe could not be started; stopped, the application is not "
                      "started");
            result.outcome = CheckOutcome::Stopped;
            return result;
        }
        log.Write("check: server.ini from " + UrlForLog(url) + ": " +
                  DownloadResultForLog(settings));
        if (settings.outcome != DownloadOutcome::Done)
            continue;
        result.announced = ReadAnnouncement(key, serverIniPath);
        if (result.announced.refusal == nullptr) {
            result.outcome = CheckOutcome::Announced;
            return result;
        }
        // A server.ini that holds no release this updater can take is a failed answer too;
        // the next address may hold one. An unusable key of our own refuses them all.
        if (key.state == ReleaseKeyState::Unusable || index + 1 == urls.size()) {
            result.refused = key.state == ReleaseKeyState::Unusable ? RunReason::Key
                                                                     : RunReason::Signature;
            log.Write(std::string("dropped: ") + result.announced.refusal + "; nothing installed");
            return result;
        }
        log.Write(std::string("check: ") + result.announced.refusal + "; the next address");
    }
    log.Write("check: failed; no update this run");
    return result;
}

bool IsDueHere(const CProgramFolder& folder, const Announcement& announced,
               int installedVersion, const std::wstring& application, CRunLog& log,
               RunRecord& record)
{
    const std::string serverIniPath = folder.Path(OwnName::ServerIni);
    const int serverVersion = announced.version;
    const std::string versions = "versions: local " + std::to_string(installedVersion) +
                                 ", server " + std::to_string(serverVersion);
    if (installedVersion >= serverVersion) {
        // No part of an earlier download is of use any more.
        DeletePartialsBut(folder, {});
        log.Write(versions + ": no update due");
        return false;
    }
    log.Write(versions + ": update due");
    // A release that failed to start here is not tried again; a later one is.
    if (HasFailedHere(folder, serverVersion)) {
        log.Write("versions: version " + std::to_string(serverVersion) +
                  " failed to start here; waiting for a later one");
        record.Set(RunOutcome::PassedOver, RunReason::Start);
        return false;
    }
    // A staged rollout: the release is due here only once this machine's share is below the
    // pace the server sets. Nothing is deleted: it is only not yet this machine's turn.
    const std::optional<std::string> rolloutText =
        platform::ReadProfileTextIfPresent("upgrade", "rollout", serverIniPath.c_str());
    const std::optional<int> rollout = rolloutText ? ParseRolloutPercent(*rolloutText) : 100;
    if (!rollout)
        log.Write("rollout: [upgrade] rollout= is not a whole percent from 0 to 100 (read "
                  "strictly); taken as 0");
    const int share = RolloutShare(platform::MachineIdentity(), application, serverVersion);
    if (share >= rollout.value_or(0)) {
        log.Write("rollout " + std::to_string(rollout.value_or(0)) + "%, this machine's share " +
                  std::to_string(share) + ": not yet");
        record.Set(RunOutcome::HeldByRollout, RunReason::Rollout);
        return false;
    }
    return true;
}
