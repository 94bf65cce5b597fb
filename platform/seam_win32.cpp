/*
 * Forwards nearly every call to one Win32 function, with the arguments and the result unchanged.
 * Nothing runs between the system call and the return, so a caller can still read that call's
 * GetLastError. The two that differ hand over to the platform's own code: InitFramework to
 * StartFramework, and SwapFileNames to a shared routine that is given the real move function. No
 * state is kept here, so the order of calls matters only to the system objects involved.
 */
#include "platform/seam.h"

#include "platform/files.h"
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
    // Succeeds for a process that still runs too, giving STILL_ACTIVE (259), so a TRUE result
    // alone does not prove that the process has ended.
    return ::GetExitCodeProcess(process, exitCode);
}

int ShowMessageBox(HWND owner, const char* text, const char* title, UINT type)
{
    return ::MessageBoxA(owner, text, title, type);
}

BOOL MakeDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security)
{
    return ::CreateDirectoryW(path, security);
}

BOOL CopyOneFile(const wchar_t* source, const wchar_t* target, BOOL failIfExists)
{
    return ::CopyFileW(source, target, failIfExists);
}

BOOL WriteRecords(HANDLE file, const char* bytes, DWORD size, DWORD* written)
{
    // Without an OVERLAPPED the write goes to the handle's current position, and `written` must
    // not be null.
    return ::WriteFile(file, bytes, size, written, nullptr);
}

BOOL FlushRecords(HANDLE file)
{
    return ::FlushFileBuffers(file);
}

BOOL RemoveFile(const wchar_t* path)
{
    return ::DeleteFileW(path);
}

BOOL RemoveEmptyDirectory(const wchar_t* path)
{
    return ::RemoveDirectoryW(path);
}

BOOL ChangeAttributes(const wchar_t* path, DWORD attributes)
{
    return ::SetFileAttributesW(path, attributes);
}

BOOL ReadNextEntry(HANDLE find, WIN32_FIND_DATAW* data)
{
    // FALSE means both the end of the folder and a failed read; only GetLastError,
    // ERROR_NO_MORE_FILES at the end, tells them apart.
    return ::FindNextFileW(find, data);
}

BOOL WriteProfileValue(const char* section, const char* key, const char* value,
                       const char* path)
{
    // A null `value` deletes the key, and a null `key` the whole section.
    return ::WritePrivateProfileStringA(section, key, value, path);
}

BOOL StartProcess(const char* applicationName, char* commandLine,
                  SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                  BOOL inheritHandles, DWORD creationFlags, void* environment,
                  const char* currentFolder, STARTUPINFOA* startup, PROCESS_INFORMATION* info)
{
    return ::CreateProcessA(applicationName, commandLine, processSecurity, threadSecurity,
                            inheritHandles, creationFlags, environment, currentFolder, startup,
                            info);
}

BOOL StartProcessWide(const wchar_t* applicationName, wchar_t* commandLine,
                      SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                      BOOL inheritHandles, DWORD creationFlags, void* environment,
                      const wchar_t* currentFolder, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info)
{
    // The wide call may write into `commandLine`, so it must be a writable buffer, never a
    // literal.
    return ::CreateProcessW(applicationName, commandLine, processSecurity, threadSecurity,
                            inheritHandles, creationFlags, environment, currentFolder, startup,
                            info);
}

BOOL MoveOneFile(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    return ::MoveFileExW(from, to, flags);
}

BOOL SwapFileNames(const wchar_t* current, const wchar_t* fresh, const wchar_t* aside)
{
    return SwapFileNamesBy(::MoveFileExW, current, fresh, aside);
}

DWORD ResumeStartedThread(HANDLE thread)
{
    // Gives the earlier suspend count, so 1 for a thread suspended once; failure is (DWORD)-1, not
    // 0.
    return ::ResumeThread(thread);
}

HANDLE OpenProcessById(DWORD access, BOOL inheritHandle, DWORD processId)
{
    return ::OpenProcess(access, inheritHandle, processId);
}

}  // namespace platform::seam
