// The updater's entry: single-instance guard, update pass, start of the application.
#include "app/update_pass.h"
#include "log/run_log.h"
#include "platform/framework.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/system_library.h"
#include "settings/module_folder.h"

#include <optional>
#include <string>

CWinApp theApp;

namespace {

// "错误: MFC 初始化失败\n" in the GBK code page, written as these bytes whatever the
// machine's own code page is.
constexpr char kFrameworkFailureLine[] =
    "\xB4\xED\xCE\xF3: MFC \xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC\n";

void StartApplication(const std::wstring& programFolder, CRunLog& log)
{
    // Passed as the application name, not parsed from a command line, so blanks in the
    // folder need no quotes; in wide characters, so that it starts from any folder. The
    // application is not waited for.
    platform::CProcessHandles application;
    const bool started = platform::StartHiddenProgram(programFolder + L"Tallowmere.exe", application);
    log.Write(started ? "application: Tallowmere.exe started"
                      : "application: Tallowmere.exe could not be started");
}

}  // namespace

int main(int /*argc*/, char** /*argv*/, char** /*envp*/)
{
    platform::RestrictLibrarySearch();
    bool anotherCopyRuns = false;
    platform::CUniqueHandle mutex = platform::CreateOwnedMutex("MyApplicationMutex2", anotherCopyRuns);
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
    } else if (programFolder && !RunUpdatePass(*programFolder, log)) {
        return 0;
    }

    StartApplication(GetModuleFolderWide(), log);
    mutex.reset();
    return exitStatus;
}
