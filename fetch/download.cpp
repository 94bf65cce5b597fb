#include "fetch/download.h"

#include "fetch/fetch_text.h"
#include "log/run_log.h"
#include "platform/file_find.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/wide_path.h"
#include "process/tool_runner.h"
#include "progress/progress_report.h"
#include "settings/path_text.h"

namespace {

// The bytes of the files in `folder` (ANSI), its folders aside.
uint64_t BytesInFolder(const std::string& folder)
{
    uint64_t bytes = 0;
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(platform::WideFromAnsi(folder), L"*").c_str()))
        return 0;
    BOOL more;
    do {
        more = finder.FindNextFile();
        bytes += finder.IsDirectory() ? 0 : finder.GetLength();
    } while (more);
    return bytes;
}

// Judges the transfer from the size of the file that curl.exe writes, or of every file it
// writes into the folder `path`.
class CFileWatch final : public CToolWatch {
public:
    CFileWatch(const std::string& path, const TransferLimits& limits, uint64_t startBytes,
               bool reportProgress, bool isFolder = false)
        : m_path(path), m_isFolder(isFolder),
          m_folder(limits.minFreeBytes == 0 ? std::string()
                   : isFolder               ? path
                                            : FolderOfPath(path, platform::IsLeadByte)),
          m_watch(limits, startBytes), m_start(platform::MonotonicMilliseconds()),
          m_reportTotal(reportProgress ? std::optional<uint64_t>(limits.maxBytes) : std::nullopt)
    {
    }

    bool KeepGoing() override
    {
        const uint64_t bytes =
            m_isFolder ? BytesInFolder(m_path) : platform::FileSize(m_path).value_or(0);
        if (m_reportTotal)
            ReportProgress(ProgressStep::Downloading, bytes, *m_reportTotal);
        // A volume whose room cannot be read counts as full, as it does before the download.
        const uint64_t freeBytes =
            m_folder.empty() ? UINT64_MAX : platform::FreeBytes(m_folder).value_or(0);
        m_verdict = m_watch.Check(Elapsed(), bytes, freeBytes);
        return m_verdict == TransferVerdict::KeepGoing;
    }

    TransferVerdict Verdict() const { return m_verdict; }
    uint64_t SlowMilliseconds() const { return m_watch.SlowMilliseconds(Elapsed()); }

private:
    uint64_t Elapsed() const { return platform::MonotonicMilliseconds() - m_start; }

    const std::string& m_path;
    bool m_isFolder;
    std::string m_folder;
    CTransferWatch m_watch;
    uint64_t m_start;
    std::optional<uint64_t> m_reportTotal;
    TransferVerdict m_verdict = TransferVerdict::KeepGoing;
};

// Ends a tool when the files in a folder pass a number of bytes.
class CFolderBytesBound final : public CToolWatch {
public:
    CFolderBytesBound(const std::string& folder, uint64_t mostBytes)
        : m_folder(folder), m_mostBytes(mostBytes)
    {
    }

    bool KeepGoing() override { return BytesInFolder(m_folder) <= m_mostBytes; }

private:
    const std::string& m_folder;
    uint64_t m_mostBytes;
};

DownloadOutcome OutcomeOf(TransferVerdict verdict)
{
    switch (verdict) {
    case TransferVerdict::TooLarge:
        return DownloadOutcome::TooLarge;
    case TransferVerdict::TooLong:
        return DownloadOutcome::TooLong;
    case TransferVerdict::TooSlow:
        return DownloadOutcome::TooSlow;
    case TransferVerdict::OutOfTime:
        return DownloadOutcome::OutOfTime;
    case TransferVerdict::NoRoom:
        return DownloadOutcome::NoRoom;
    case TransferVerdict::KeepGoing:
        break;
    }
    return DownloadOutcome::Failed;
}

}  // namespace

DownloadResult Download(const std::string& path, const std::string& url,
                        const TransferLimits& limits, int installedVersion, PartialBytes partial,
                        bool reportProgress, const CProxyChoice* proxy)
{
    DownloadResult result;
    // What an interrupted run left under this name would otherwise be judged as this
    // download's bytes.
    const bool continueFile = partial == PartialBytes::Continue;
    if (!continueFile)
        platform::DeleteOneFile(path);
    CFileWatch watch(path, limits, continueFile ? platform::FileSize(path).value_or(0) : 0,
                     reportProgress);
    RequestRoute route;
    if (proxy != nullptr)
        proxy->RouteFor(url, route);
    const ToolRun run = RunAndWatch(DownloadCommandLine(path, url, limits.maxBytes,
                                                        installedVersion, continueFile,
                                                        route.options),
                                    &result.exitCode, &watch, route.input.View());
    route.input.Wipe();
    if (run == ToolRun::NotStarted) {
        result.outcome = DownloadOutcome::NotStarted;
        return result;
    }
    if (run == ToolRun::Stopped)
        result.outcome = OutcomeOf(watch.Verdict());
    else if (result.exitCode == 0u)
        result.outcome = DownloadOutcome::Done;
    result.slowMilliseconds = watch.SlowMilliseconds();
    if (result.outcome == DownloadOutcome::TooLarge || result.outcome == DownloadOutcome::NoRoom ||
        (result.outcome != DownloadOutcome::Done && partial == PartialBytes::Discard))
        platform::DeleteOneFile(path);
    return result;
}

DownloadResult DownloadListed(const std::string& folder, const std::string& listPath,
                              const TransferLimits& limits, uint64_t maxBytesEach,
                              int installedVersion, const std::string& routeUrl,
                              const CProxyChoice* proxy)
{
    DownloadResult result;
    CFileWatch watch(folder, limits, 0, true, true);
    RequestRoute route;
    if (proxy != nullptr)
        proxy->RouteFor(routeUrl, route);
    const ToolRun run = RunAndWatch(
        ListedDownloadsCommandLine(listPath, maxBytesEach, installedVersion, route.options),
        &result.exitCode, &watch, route.input.View());
    route.input.Wipe();
    if (run == ToolRun::NotStarted)
        result.outcome = DownloadOutcome::NotStarted;
    else if (run == ToolRun::Stopped)
        result.outcome = OutcomeOf(watch.Verdict());
    else if (result.exitCode == 0u)
        result.outcome = DownloadOutcome::Done;
    result.slowMilliseconds = watch.SlowMilliseconds();
    return result;
}

ToolRun RunWithinFolderBytes(const std::string& commandLine, std::optional<uint32_t>* exitCode,
                             const std::string& folder, uint64_t mostBytes)
{
    CFolderBytesBound bound(folder, mostBytes);
    return RunAndWatch(commandLine, exitCode, &bound);
}

std::string DownloadResultForLog(const DownloadResult& result)
{
    switch (result.outcome) {
    case DownloadOutcome::TooLarge:
        return "ended by the updater: the file passed its size limit";
    case DownloadOutcome::TooLong:
        return "ended by the updater: it did not arrive whole in time";
    case DownloadOutcome::TooSlow:
        return "ended by the updater: it arrived more slowly than the least rate";
    case DownloadOutcome::OutOfTime:
        return "ended by the updater: the run's time for slow or stalled downloads is spent";
    case DownloadOutcome::NoRoom:
        return "ended by the updater: the volume's free room fell below what it must keep";
    case DownloadOutcome::NotStarted:
        return "curl.exe could not be started";
    case DownloadOutcome::Done:
    case DownloadOutcome::Failed:
        break;
    }
    return "curl.exe " + ExitCodeForLog(result.exitCode, &CurlExitMeaning);
}
