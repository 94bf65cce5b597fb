#pragma once
// The few system calls whose failure cannot be produced for real in a test, and every call
// that changes the disk or starts a process, so that a test can stop the updater at an exact
// one of them. Production links seam_win32.cpp, which calls the system and nothing else; the
// test build links a substitute that can make calls fail, record them or end the process.
// Only platform/ calls these.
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

// CreateDirectoryA.
BOOL MakeDirectory(const char* path, SECURITY_ATTRIBUTES* security);

// CopyFileA.
BOOL CopyOneFile(const char* source, const char* target, BOOL failIfExists);

// DeleteFileA.
BOOL RemoveFile(const char* path);

// RemoveDirectoryA.
BOOL RemoveEmptyDirectory(const char* path);

// SetFileAttributesA.
BOOL ChangeAttributes(const char* path, DWORD attributes);

// WritePrivateProfileStringA.
BOOL WriteProfileValue(const char* section, const char* key, const char* value,
                       const char* path);

// CreateProcessA.
BOOL StartProcess(const char* applicationName, char* commandLine,
                  SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                  BOOL inheritHandles, DWORD creationFlags, void* environment,
                  const char* currentFolder, STARTUPINFOA* startup, PROCESS_INFORMATION* info);

// CreateProcessW.
BOOL StartProcessWide(const wchar_t* applicationName, wchar_t* commandLine,
                      SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                      BOOL inheritHandles, DWORD creationFlags, void* environment,
                      const wchar_t* currentFolder, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info);

// ResumeThread, for a process that was created suspended.
DWORD ResumeStartedThread(HANDLE thread);

// OpenProcess.
HANDLE OpenProcessById(DWORD access, BOOL inheritHandle, DWORD processId);

}  // namespace platform::seam
