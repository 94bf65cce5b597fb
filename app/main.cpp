// The updater's entry: single-instance guard, update pass, start of the application.
#include "app/update_pass.h"
#include "platform/framework.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/system_library.h"
#include "settings/module_folder.h"
#include "settings/path_text.h"

#include <string>

CWinApp theApp;

namespace {

// "错误: MFC 初始化失败\n" in the GBK code page, written as these bytes whatever the
// machine's own code page is.
constexpr char kFrameworkFailureLine[] =
    "\xB4\xED\xCE\xF3: MFC \xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC\n";

void StartApplication(const std::string& programFolder)
{
    // Passed as the application name, not parsed from a command line, so blanks in the
    // folder need no quotes. The application is not waited for.
    const std::string applicationPath = AppendText(programFolder, "Tallowmere.exe");
    platform::CProcessHandles application;
    platform::StartHiddenProcess(applicationPath.c_str(), nullptr, application);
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
    const std::string programFolder = GetModuleFolder();

    if (!AfxWinInit(platform::ModuleInstance(), nullptr, platform::CommandLine(), 0)) {
        platform::WriteStandardOutput(kFrameworkFailureLine);
        exitStatus = 1;
    } else if (!RunUpdatePass(programFolder)) {
        return 0;
    }

    StartApplication(programFolder);
    mutex.reset();
    return exitStatus;
}
