#pragma once
// Fetching one file with curl.exe into the program folder, bounded by the updater itself in
// bytes and time (transfer_watch.h) as well as by the tool's own options.
#include "fetch/transfer_watch.h"
#include "network/proxy_choice.h"
#include "process/tool_runner.h"

#include <cstdint>
#include <optional>
#include <string>

enum class DownloadOutcome {
    Done,        // curl.exe ended with exit code 0 within the limits
    NotStarted,  // curl.exe could not be started
    Failed,      // curl.exe ended with another code, or its end was not seen
    TooLarge,    // ended by the updater: the file passed its largest size
    TooLong,     // ended by the updater: the transfer took longer than it may
    TooSlow,     // ended by the updater: it received less than the rate floor
    OutOfTime,   // ended by the updater: the run's time for slow downloads is spent
    NoRoom,      // ended by the updater: the volume's free room fell below what it must keep
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::Failed;
    std::optional<uint32_t> exitCode;
    // The time it spent stalled or below the rate floor (CTransferWatch::SlowMilliseconds).
    uint64_t slowMilliseconds = 0;
};

// What becomes of the bytes a download writes into its file before it fails.
enum class PartialBytes {
    Discard,   // the file is deleted first, and again when the download fails
    Keep,      // the file is deleted first; what a failed download received stays
    Continue,  // the download continues after the bytes the file holds, which stay when it fails
};

// Downloads `url` into the file `path` within `limits` (the tool is also told
// limits.maxBytes), the request naming `installedVersion` in its user agent. With Discard, unless the outcome is Done or NotStarted, the file is deleted
// before this returns: what a failed download wrote is never read nor left to fill the disk. A
// file that passed limits.maxBytes, or was ended because the volume ran short of room, is
// deleted whatever `partial` says.
// With `reportProgress`, the bytes the file holds are reported as a download of
// limits.maxBytes as they arrive (progress/progress_report.h). With a `proxy`, the request goes
// out as it chooses for `url`; without, the tool's own choice.
DownloadResult Download(const std::string& path, const std::string& url,
                        const TransferLimits& limits, int installedVersion,
                        PartialBytes partial = PartialBytes::Discard, bool reportProgress = false,
                        const CProxyChoice* proxy = nullptr);

// Downloads every transfer that the list file `listPath` names into the folder `folder` (ANSI),
// one after another in one run of the tool, within `limits` counted over every file in the
// folder (the tool is told that no transfer passes `maxBytesEach`), the requests naming
// `installedVersion`; the first transfer that fails ends the run. The bytes received are
// reported as a download of limits.maxBytes. Nothing is deleted: the folder is the caller's.
// With a `proxy`, every transfer goes out as it chooses for `routeUrl` (they share its host).
DownloadResult DownloadListed(const std::string& folder, const std::string& listPath,
                              const TransferLimits& limits, uint64_t maxBytesEach,
                              int installedVersion, const std::string& routeUrl,
                              const CProxyChoice* proxy);

// Runs `commandLine` as RunAndWatch does, ending it as soon as the files in `folder` (ANSI),
// its folders aside, hold more than `mostBytes`: an archive that unpacks to more than it says
// does not fill the volume.
ToolRun RunWithinFolderBytes(const std::string& commandLine, std::optional<uint32_t>* exitCode,
                             const std::string& folder, uint64_t mostBytes);

// The result as the run log shows it: "curl.exe exit code 0", "ended at the size limit", ...
std::string DownloadResultForLog(const DownloadResult& result);
