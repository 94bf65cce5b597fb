// The updater's entry: single-instance guard, update pass, start of the application.
#include "app/install_update.h"
#include "app/self_update.h"
#include "app/update_pass.h"
#include "log/run_log.h"
#include "platform/crypto.h"
#include "platform/folder_lock.h"
#include "platform/framework.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/process_group.h"
#include "platform/system_library.h"
#include "platform/wide_path.h"
#include "probation/probation.h"
#include "process/process_wait.h"
#include "report/report.h"
#include "settings/client_settings.h"
#include "settings/program_folder.h"

#include <optional>
#include <string>

CWinApp theApp;

namespace {

// "错误: MFC 初始化失败\n" in the GBK code page, written as these bytes whatever the
// machine's own code page is.
constexpr char kFrameworkFailureLine[] =
    "\xB4\xED\xCE\xF3: MFC \xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC\n";

// The start as the [run] settings ask for it, in words for the log: "SW_HIDE", ...
std::string StartForLog(const RunSettings& run)
{
    return std::string(run.showNormal ? "SW_SHOWNORMAL" : "SW_HIDE") +
           (run.startInProgramFolder ? ", in the program folder" : "") +
           (run.passArguments ? ", with the updater's arguments" : "");
}

bool StartApplication(const CProgramFolder& folder, const RunSettings& run, CRunLog& log,
                      platform::CProcessHandles& application, HANDLE group = nullptr)
{
    // [run] named the updater itself where no other name could stand (settings/run_settings.h).
    if (run.application.empty()) {
        log.Write("application: none is started, the only name [run] leaves is the updater's own");
        return false;
    }
    // Passed as the application name, so blanks in the folder need no quotes; in wide
    // characters, so that it starts from any folder and gets every character of the arguments.
    // The application is not waited for.
    const std::wstring path = folder.Wide() + run.application;
    platform::ProgramStart how;
    if (run.passArguments)
        how.commandLine =
            ApplicationCommandLine(path, ArgumentsOfCommandLine(platform::CommandLineWide()));
    if (run.startInProgramFolder)
        how.currentFolder = folder.Wide();
    how.showNormal = run.showNormal;
    const std::string name = platform::AnsiForLog(run.application);
    if (platform::StartProgram(path, how, application, group)) {
        log.Write("application: " + name + " started (" + StartForLog(run) + ")");
        return true;
    }
    log.Write("application: " + name + " could not be started, nor 100 ms later");
    return false;
}

// What a working updater answers when a running one asks it to prove that it starts here
// (app/self_update.h): the system's start of the program, the framework and the system's
// cryptography, which every check of a release needs. Nothing of the program folder is read or
// written.
int AnswerSelfCheck()
{
    if (!AfxWinInit(platform::ModuleInstance(), nullptr, platform::CommandLine(), 0) ||
        !platform::Sha256Of(kSelfCheckArgumentText))
        return 1;
    return static_cast<int>(kSelfCheckPassed);
}

// A start that found another updater at work: said in the log of the program folder, when it is
// on, beside the lines of the run that is going on.
void LogSecondStart(const CProgramFolder& folder, const std::string& found)
{
    if (!folder.HasAnsi() || !ReadClientSettings(folder.Path(OwnName::ClientIni)).log)
        return;
    CRunLog log;
    log.Join(folder.Path(OwnName::Log));
    log.Write("run: a second start found " + found +
              "; it ends at once and starts nothing, the running one starts the application");
}

// Why the probation of a release installed by this run can give no verdict on its start: the
// application of the previous release or of this one (or the program the installation waits
// for) already runs, so that a single-instance game would end at once for a cause that is not
// the release's. Empty when none runs.
std::string AlreadyRunning(const RunSettings& before, const RunSettings& installed)
{
    for (const std::wstring& name : {before.application, installed.application}) {
        const std::optional<std::string> image = platform::ExactAnsiSpelling(name);
        if (image && !image->empty() && !FindProcessIds(*image).empty())
            return *image + " was already running as the release was installed";
    }
    if (!installed.waitFor.empty() && !FindProcessIds(installed.waitFor).empty())
        return installed.waitFor + " was already running as the release was installed";
    return std::string();
}

}  // namespace

int main(int /*argc*/, char** /*argv*/, char** /*envp*/)
{
    platform::RestrictLibrarySearch();
    if (ArgumentsOfCommandLine(platform::CommandLineWide()) == kSelfCheckArgument)
        return AnswerSelfCheck();
    // The program folder, made once. The settings are read before the mutex, whose name is one
    // of them; the folder in wide characters reaches client.ini wherever the program folder lies.
    const CProgramFolder folder = CProgramFolder::OfRunningUpdater();
    const RunSettings run = ReadRunSettings(folder);
    bool anotherCopyRuns = false;
    platform::CUniqueHandle mutex = platform::CreateOwnedMutex(run.mutex, anotherCopyRuns);
    if (anotherCopyRuns) {
        LogSecondStart(folder, "another updater holding the mutex " +
                                   platform::AnsiForLog(run.mutex));
        return 0;
    }
    // The folder's own lock, whatever the mutex is called: a release that changes mutex= must
    // not let a second updater into a folder that one is installing, watching or putting back.
    platform::CFolderLock folderLock;
    if (!folder.Wide().empty() && folderLock.Take(folder.LongPath(OwnName::Lock)) ==
                                      platform::CFolderLock::Taken::Busy) {
        LogSecondStart(folder, "the program folder busy: another updater (under another mutex "
                               "name) holds it");
        return 0;
    }

    int exitStatus = 0;
    CRunLog log;

    if (!AfxWinInit(platform::ModuleInstance(), nullptr, platform::CommandLine(), 0)) {
        platform::WriteStandardOutput(kFrameworkFailureLine);
        exitStatus = 1;
    }
    PendingProbation pending;
    // What the run came to, for the opt-in report, which is sent last: after the application's
    // start, or where the run stops without one.
    RunRecord record;
    // A folder that the ANSI calls and the tools cannot reach is not updated; the application
    // in it is still started.
    if (exitStatus == 0 && folder.HasAnsi() &&
        !RunUpdatePass(folder, run, log, record, &pending)) {
        SendReport(folder, record, run.application, log);
        return 0;
    }

    // A release brings its own [run]: the application is started as the installed one says.
    const RunSettings installed = ReadRunSettings(folder);
    if (installed.refused != run.refused) {
        for (const std::string& line : installed.refused)
            log.Write(line);
    }
    // A release on probation starts in a group with every process it starts, so that a game
    // behind a launcher is judged by the game.
    platform::CProcessGroup group;
    const bool grouped = pending.installed && group.Create();
    if (pending.installed && pending.noVerdict.empty())
        pending.noVerdict = AlreadyRunning(run, installed);
    platform::CProcessHandles application;
    const bool started = StartApplication(folder, installed, log, application,
                                          grouped ? group.Job() : nullptr);
    // The mutex and the folder's lock are held while a release on probation is watched: no
    // other run may touch the program folder until it is kept or put back.
    std::optional<ProbationVerdict> verdict;
    if (pending.installed && pending.noVerdict.empty())
        verdict = WatchProbation(platform::AnsiForLog(installed.application),
                                 installed.probationSeconds, started, application,
                                 grouped ? &group : nullptr);
    group.EndWatch();
    if (pending.installed &&
        ConcludeProbation(folder, pending, verdict ? &*verdict : nullptr, log, record)) {
        const RunSettings previous = ReadRunSettings(folder);
        platform::CProcessHandles again;
        StartApplication(folder, previous, log, again);
    }
    SendReport(folder, record, run.application, log);
    mutex.reset();
    return exitStatus;
}
