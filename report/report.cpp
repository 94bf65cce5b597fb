/*
 * Reports a finished update attempt with one curl run, and keeps the install identity that goes
 * with it in the program folder. SendReport goes through its conditions in order and leaves at the
 * first that fails, before the tool is started. The identity comes last among them, so a run whose
 * report is not wanted or not allowed creates no identity file here. The caller gets no result:
 * what happened shows only in the log.
 */
#include "report/report.h"

#include "fetch/fetch_text.h"
#include "install/manifest_text.h"
#include "log/run_log.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "process/tool_runner.h"
#include "settings/client_settings.h"
#include "settings/program_folder.h"

namespace {

// The identity's file is two short lines; anything longer is not one.
constexpr uint64_t kMaxIdentityFileBytes = 256;

// Ends the report's tool once its time is spent.
class CDeadlineWatch final : public CToolWatch {
public:
    // Time counts from construction, not from the tool's start, so the watch is to be made just
    // before the run.
    explicit CDeadlineWatch(uint64_t milliseconds)
        : m_deadline(platform::MonotonicMilliseconds() + milliseconds)
    {
    }
    bool KeepGoing() override { return platform::MonotonicMilliseconds() < m_deadline; }

private:
    uint64_t m_deadline;
};

std::optional<InstallIdentity> ReadIdentity(const std::string& path)
{
    // One byte over the limit is asked for so that an overlong file does not pass as a short one;
    // ParseIdentityFile takes only one exact size.
    const std::optional<std::string> bytes =
        platform::ReadFileTail(path, kMaxIdentityFileBytes + 1);
    return bytes ? ParseIdentityFile(*bytes) : std::nullopt;
}

}  // namespace

std::optional<InstallIdentity> KeptInstallIdentity(const CProgramFolder& folder)
{
    const std::string path = folder.Path(OwnName::Identity);
    if (const std::optional<InstallIdentity> kept = ReadIdentity(path))
        return kept;
    // The conditions below stop at the first failure, so nothing is written unless the random
    // bytes were had.
    InstallIdentity fresh{};
    // Read back: an identity that is not kept would count this folder again on every run.
    if (!platform::RandomBytes(fresh.data(), fresh.size()) ||
        !platform::ReplaceWholeFile(path, IdentityFileText(fresh)) || ReadIdentity(path) != fresh)
        return std::nullopt;
    return fresh;
}

void SendReport(const CProgramFolder& folder, const RunRecord& record,
                const std::wstring& application, CRunLog& log)
{
    if (record.outcome == RunOutcome::None)
        return;
    const std::string serverIni = folder.Path(OwnName::ServerIni);
    const std::string clientIni = folder.Path(OwnName::ClientIni);
    const std::optional<std::string> url =
        platform::ReadProfileTextIfPresent("upgrade", "report", serverIni.c_str());
    // No URL, or an empty one, means that no report is asked for, so this leaves without a log
    // line.
    if (!url || url->empty())
        return;
    // Either source is enough: the refusal noted in the run record, or the one client.ini holds
    // now.
    if (record.refusedByPlayer || ReportsRefusedByPlayer(clientIni)) {
        log.Write("report: not sent, [upgrade] report= of client.ini turns reports off");
        return;
    }
    if (!IsReportUrlUsable(*url)) {
        log.Write("report: [upgrade] report= of server.ini refused (not http:// or https://, "
                  "a fragment, or a character that cannot be passed on); not sent");
        return;
    }
    const std::optional<InstallIdentity> identity = KeptInstallIdentity(folder);
    if (!identity) {
        log.Write({"report: no install identity can be kept in ",
                   CProgramFolder::NameForLog(OwnName::Identity), "; not sent"});
        return;
    }
    // Read after the run, so it is the version client.ini ends up with, 0 when none is given. It
    // goes into both the query and the user agent.
    const int after = platform::ReadProfileInt("upgrade", "ver", 0, clientIni.c_str());
    // ReportFields only views this string, so it needs a local that outlives the ReportUrl call. A
    // name that cannot be converted is sent as an empty app= field.
    const std::string name = Utf8FromWide(application).value_or(std::string());
    const std::string line =
        ReportCommandLine(ReportUrl(*url, record, {name, after, kUpdaterVersion, *identity}),
                          after);
    // curl gets the same limit through --max-time; the watch also covers a tool that does not end
    // by itself.
    CDeadlineWatch watch(kReportMilliseconds);
    std::optional<uint32_t> exitCode;
    const ToolRun run = RunAndWatch(line, &exitCode, &watch);
    const std::string said = JoinedText({"report: ", OutcomeWord(record.outcome), " (",
                                         ReasonWord(record.reason), ") to ", UrlForLog(*url), ": "});
    if (run == ToolRun::NotStarted)
        log.Write({said, "curl.exe could not be started"});
    else if (run == ToolRun::Stopped)
        log.Write({said, "ended by the updater: no answer within its time"});
    else
        log.Write({said, "curl.exe ", ExitCodeForLog(exitCode, &CurlExitMeaning)});
}
