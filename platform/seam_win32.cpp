#include "platform/seam.h"

#include "platform/framework.h"

namespace platform::seam {

BOOL InitFramework(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    return StartFramework(instance, previous, commandLine, showCommand);
}

DWORD WaitForObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL QueryExitCode(HANDLE process, DWORD* exitCode)
{
    return ::GetExitCodeProcess(process, exitCode);
}

int ShowMessageBox(HWND owner, const char* text, const char* title, UINT type)
{
    return ::MessageBoxA(owner, text, title, type);
}

}  // namespace platform::seam
