#pragma once
// The few system calls whose failure cannot be produced for real in a test. Production links
// seam_win32.cpp, which calls the system and nothing else; the test build links a substitute
// that can make each of them fail. Only platform/ calls these.
#include <windows.h>

namespace platform::seam {

// The framework's own start-up for the module; nonzero on success.
BOOL InitFramework(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// WaitForSingleObject.
DWORD WaitForObject(HANDLE handle, DWORD milliseconds);

// GetExitCodeProcess.
BOOL QueryExitCode(HANDLE process, DWORD* exitCode);

// MessageBoxA.
int ShowMessageBox(HWND owner, const char* text, const char* title, UINT type);

}  // namespace platform::seam
