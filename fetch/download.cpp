#include "fetch/download.h"

#include "fetch/fetch_text.h"
#include "log/run_log.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/process.h"
#include "process/tool_runner.h"
#include "progress/progress_report.h"

namespace {

// Judges the transfer from the size of the file that curl.exe writes.
class CFileWatch final : public CToolWatch {
public:
    CFileWatch(const std::string& path, const TransferLimits& limits, uint64_t startBytes,
               bool reportProgress)
        : m_path(path), m_watch(limits, startBytes), m_start(platform::MonotonicMilliseconds()),
          m_reportTotal(reportProgress ? std::optional<uint64_t>(limits.maxBytes) : std::nullopt)
    {
    }

    bool KeepGoing() override
    {
        const uint64_t bytes = platform::FileSize(m_path).value_or(0);
        if (m_reportTotal)
            ReportProgress(ProgressStep::Downloading, bytes, *m_reportTotal);
        m_verdict = m_watch.Check(platform::MonotonicMilliseconds() - m_start, bytes);
        return m_verdict == TransferVerdict::KeepGoing;
    }

    TransferVerdict Verdict() const { return m_verdict; }

private:
    const std::string& m_path;
    CTransferWatch m_watch;
    uint64_t m_start;
    std::optional<uint64_t> m_reportTotal;
    TransferVerdict m_verdict = TransferVerdict::KeepGoing;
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
    case TransferVerdict::KeepGoing:
        break;
    }
    return DownloadOutcome::Failed;
}

}  // namespace

DownloadResult Download(const std::string& path, const std::string& url,
                        const TransferLimits& limits, PartialBytes partial, bool reportProgress)
{
    DownloadResult result;
    // What an interrupted run left under this name would otherwise be judged as this
    // download's bytes.
    const bool continueFile = partial == PartialBytes::Continue;
    if (!continueFile)
        platform::DeleteOneFile(path);
    CFileWatch watch(path, limits, continueFile ? platform::FileSize(path).value_or(0) : 0,
                     reportProgress);
    const ToolRun run = RunAndWatch(DownloadCommandLine(path, url, limits.maxBytes, continueFile),
                                    &result.exitCode, &watch);
    if (run == ToolRun::NotStarted) {
        result.outcome = DownloadOutcome::NotStarted;
        return result;
    }
    if (run == ToolRun::Stopped)
        result.outcome = OutcomeOf(watch.Verdict());
    else if (result.exitCode == 0u)
        result.outcome = DownloadOutcome::Done;
    if (result.outcome == DownloadOutcome::TooLarge ||
        (result.outcome != DownloadOutcome::Done && partial == PartialBytes::Discard))
        platform::DeleteOneFile(path);
    return result;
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
    case DownloadOutcome::NotStarted:
        return "curl.exe could not be started";
    case DownloadOutcome::Done:
    case DownloadOutcome::Failed:
        break;
    }
    return "curl.exe " + ExitCodeForLog(result.exitCode);
}
