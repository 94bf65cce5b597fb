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

// CreateDirectoryW.
BOOL MakeDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security);

// CopyFileW.
BOOL CopyOneFile(const wchar_t* source, const wchar_t* target, BOOL failIfExists);

// DeleteFileW.
BOOL RemoveFile(const wchar_t* path);

// RemoveDirectoryW.
BOOL RemoveEmptyDirectory(const wchar_t* path);

// SetFileAttributesW.
BOOL ChangeAttributes(const wchar_t* path, DWORD attributes);

// FindNextFileW. A folder read that breaks off in the middle of an enumeration cannot be
// brought about on a local disk.
BOOL ReadNextEntry(HANDLE find, WIN32_FIND_DATAW* data);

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

// MoveFileExW.
BOOL MoveOneFile(const wchar_t* from, const wchar_t* to, DWORD flags);

// WriteFile of records to the installation's journal, whose every write comes before the step
// it records: a test ends the process right before one to see what a kill there leaves.
BOOL WriteRecords(HANDLE file, const char* bytes, DWORD size, DWORD* written);

// FlushFileBuffers of the installation's journal: a power cut cannot be made in a test, so the
// order of this flush among the moves is what a test can see of it.
BOOL FlushRecords(HANDLE file);

// Puts the file `fresh` in the place of the file `current`, which may be a running program:
// MoveFileExW of `current` to `aside` (replacing it), then of `fresh` to `current`; when the
// second move fails, `current` is moved back (platform::SwapFileNamesBy, which a test seam
// runs too). One call, because its middle, where `current`'s
// name is free, is the one moment that no order of steps can avoid: a running program's name
// can be moved away but nothing can be moved over it.
BOOL SwapFileNames(const wchar_t* current, const wchar_t* fresh, const wchar_t* aside);

// ResumeThread, for a process that was created suspended.
DWORD ResumeStartedThread(HANDLE thread);

// OpenProcess.
HANDLE OpenProcessById(DWORD access, BOOL inheritHandle, DWORD processId);

}  // namespace platform::seam
