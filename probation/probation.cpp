/*
 * Watches a newly installed release and either keeps it or puts the previous one back. The verdict
 * is held in `failure`: while it is empty the backup is discarded, otherwise its text also goes
 * into the log line. The way back has a fixed order: record the version, mark the installation,
 * swap the updater, roll back the files, then write the old version number. It returns true only
 * at the end of that path.
 */
#include "probation/probation.h"

#include "app/self_update.h"
#include "install/install_transaction.h"
#include "log/run_log.h"
#include "platform/module.h"
#include "probation/failed_releases.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

namespace {

// An exit code as the log shows it: in hexadecimal, as Windows' status codes are known.
std::string ExitCodeInHex(uint32_t code)
{
    // Takes four bits at a time from the top, so there are always eight digits: 1 becomes
    // 0x00000001.
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(code >> shift) & 0xF];
    return text;
}

}  // namespace

bool WatchProbation(const std::string& programFolder, const std::string& applicationName,
                    int seconds, const PendingProbation& pending, bool started,
                    const platform::CProcessHandles& application, CRunLog& log)
{
    const CInstallTransaction install(programFolder, AppendText(programFolder, "Temp"));
    std::string failure;
    if (!started) {
        failure = "could not be started";
    } else {
        const uint64_t startedAt = platform::MonotonicMilliseconds();
        const platform::WaitOutcome waited = platform::WaitForProcess(
            application.process.get(), static_cast<uint32_t>(seconds) * 1000);
        uint32_t exitCode = 0;
        // Only an end that was seen, with a code that could be read and is not 0, counts as a
        // failure. A timeout, a failed wait or an unreadable code leaves `failure` empty, and the
        // release is kept.
        if (waited == platform::WaitOutcome::Signalled &&
            platform::ReadExitCode(application.process.get(), exitCode) && exitCode != 0) {
            const uint64_t ran = platform::MonotonicMilliseconds() - startedAt;
            // Whole seconds and one decimal, cut off and not rounded: 2,370 ms gives "2.3".
            failure = "ended after " + std::to_string(ran / 1000) + "." +
                      std::to_string(ran % 1000 / 100) + " s with exit code " +
                      ExitCodeInHex(exitCode);
        }
    }
    const std::string version = std::to_string(pending.versions.server);
    if (failure.empty()) {
        install.Discard();
        log.Write("probation: " + applicationName + " ran " + std::to_string(seconds) +
                  " s or ended with exit code 0; version " + version + " is kept");
        return false;
    }

    // Recorded first: whatever happens next, this version is not installed here again.
    RecordFailedRelease(programFolder, pending.versions.server);
    // Without the mark nothing is rolled back: the release stays in place, although its version is
    // already on the failed list.
    if (!install.MarkFailedStart()) {
        log.Write("probation: " + applicationName + " " + failure + ", but the installation "
                  "cannot be marked to be put back; version " + version + " stays");
        return false;
    }
    if (pending.updaterSwapped) {
        // The running updater back in its place; the release's goes with the release.
        const CSelfUpdate self(platform::ModuleFileNameWide());
        // What lies aside is removed only after a successful swap; until then it may still be the
        // running updater.
        if (self.SwapBack())
            self.RemoveLeftovers();
    }
    std::vector<std::string> problems;
    // With a file in use the function leaves before client.ini is written here, and false tells
    // the caller that the previous release is not back yet.
    if (install.RollBack(problems) == Applied::InUse) {
        log.Write("probation: " + applicationName + " " + failure + "; version " + version +
                  " failed to start here, and is put back by the next run (a file in use)");
        return false;
    }
    const std::string previous = std::to_string(pending.versions.local);
    CProfileIni(AppendText(programFolder, "client.ini").c_str()).WriteVersion(pending.versions.local);
    std::string givenUp;
    // Problems that RollBack reports do not change the result; they are added to the log line and
    // the previous release is still started.
    for (const std::string& problem : problems)
        givenUp += "; given up for good: " + problem;
    log.Write("probation: " + applicationName + " " + failure + "; version " + version +
              " failed to start here: version " + previous + " is put back" + givenUp);
    return true;
}
