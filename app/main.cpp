// The updater's entry: single-instance guard, update pass, start of the application.
#include "app/update_pass.h"
#include "log/run_log.h"
#include "platform/framework.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/system_library.h"
#include "platform/wide_path.h"
#include "probation/probation.h"
#include "settings/module_folder.h"
#include "settings/run_settings.h"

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

bool StartApplication(const std::wstring& programFolder, const RunSettings& run, CRunLog& log,
                      platform::CProcessHandles& application)
{
    // Passed as the application name, so blanks in the folder need no quotes; in wide
    // characters, so that it starts from any folder and gets every character of the arguments.
    // The application is not waited for.
    const std::wstring path = programFolder + run.application;
    platform::ProgramStart how;
    if (run.passArguments)
        how.commandLine =
            ApplicationCommandLine(path, ArgumentsOfCommandLine(platform::CommandLineWide()));
    if (run.startInProgramFolder)
        how.currentFolder = programFolder;
    how.showNormal = run.showNormal;
    const std::string name = platform::AnsiForLog(run.application);
    if (platform::StartProgram(path, how, application)) {
        log.Write("application: " + name + " started (" + StartForLog(run) + ")");
        return true;
    }
    log.Write("application: " + name + " could not be started, nor 100 ms later");
    return false;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/, char** /*envp*/)
{
    platform::RestrictLibrarySearch();
    // The settings are read before the mutex, whose name is one of them; the folder in wide
    // characters reaches client.ini wherever the program folder lies.
    const std::wstring programFolderWide = GetModuleFolderWide();
    const RunSettings run = ReadRunSettings(programFolderWide);
    bool anotherCopyRuns = false;
    platform::CUniqueHandle mutex = platform::CreateOwnedMutex(run.mutex, anotherCopyRuns);
    if (anotherCopyRuns)
        return 0;

    int exitStatus = 0;
    // A folder that the ANSI calls and the tools cannot reach is not updated; the application
    // in it is still started.
    const std::optional<std::string> programFolder = GetAnsiProgramFolder();
    CRunLog log;

    if (!AfxWinInit(platform::ModuleInstance(), nullptr, platform::CommandLine(), 0)) {
        platform::WriteStandardOutput(kFrameworkFailureLine);
        exitStatus = 1;
    }
    PendingProbation pending;
    if (exitStatus == 0 && programFolder && !RunUpdatePass(*programFolder, run, log, &pending))
        return 0;

    // A release brings its own [run]: the application is started as the installed one says.
    const RunSettings installed = ReadRunSettings(programFolderWide);
    if (installed.refused != run.refused) {
        for (const std::string& line : installed.refused)
            log.Write(line);
    }
    platform::CProcessHandles application;
    const bool started = StartApplication(programFolderWide, installed, log, application);
    // The mutex is held while a release on probation is watched: no other run may touch the
    // program folder until it is kept or put back.
    if (pending.installed &&
        WatchProbation(*programFolder, platform::AnsiForLog(installed.application),
                       installed.probationSeconds, pending, started, application, log)) {
        const RunSettings previous = ReadRunSettings(programFolderWide);
        platform::CProcessHandles again;
        StartApplication(programFolderWide, previous, log, again);
    }
    mutex.reset();
    return exitStatus;
}
