#include "tests/support/fault_seam.h"

#include "platform/files.h"
#include "platform/framework.h"
#include "platform/seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <map>
#include <string_view>

namespace {

struct State {
    bool failFramework = false;
    bool failWaits = false;
    bool failSwapIn = false;
    int exitCodeReadsAllowed = -1;
    int exitCodeReads = 0;
    // Handles opened to wait for a process of another's (not the tools'), and whether their
    // exit-code reads after the first fail.
    bool failWaitedExitCodes = false;
    std::map<HANDLE, int> waitedProcessReads;
    bool killAfterResume = false;
    int folderReadsAllowed = -1;
    int folderReads = 0;
    // Starts of the application (the one wide start) that fail before any process is made.
    int applicationStartsToFail = 0;
    std::vector<fault::MessageBoxCall> boxes;
    std::string log;
    long killAt = 0;  // 0: no operation ends the process
    long holdAt = 0;  // 0: no operation is held
    DWORD holdMs = 0;
    long operations = 0;
    std::string operationLog;
};

std::mutex g_lock;

State& Faults()
{
    static State state = [] {
        State s;
        if (const char* fault = std::getenv("UPDATER_FAULT")) {
            s.failFramework = std::strcmp(fault, "framework") == 0;
            s.failWaits = std::strcmp(fault, "wait") == 0;
            s.failSwapIn = std::strcmp(fault, "swap") == 0;
            if (std::strcmp(fault, "exitcode") == 0)
                s.exitCodeReadsAllowed = 1;
            s.failWaitedExitCodes = std::strcmp(fault, "waitexitcode") == 0;
            if (std::strncmp(fault, "appstart", 8) == 0)
                s.applicationStartsToFail = std::atoi(fault + 8);
        }
        if (const char* log = std::getenv("UPDATER_FAULT_LOG"))
            s.log = log;
        if (const char* killAt = std::getenv("UPDATER_KILL_AT"))
            s.killAt = std::strtol(killAt, nullptr, 10);
        if (const char* holdAt = std::getenv("UPDATER_HOLD_AT")) {
            char* rest = nullptr;
            s.holdAt = std::strtol(holdAt, &rest, 10);
            s.holdMs = *rest == ':' ? static_cast<DWORD>(std::strtoul(rest + 1, nullptr, 10)) : 0;
        }
        if (const char* operationLog = std::getenv("UPDATER_OP_LOG"))
            s.operationLog = operationLog;
        return s;
    }();
    return state;
}

[[noreturn]] void EndProcessNow()
{
    // A hard end, as from the task manager or a power cut: no destructor, no flush, no
    // unwinding of the run.
    ::TerminateProcess(::GetCurrentProcess(), fault::kKilledExitCode);
    // TerminateProcess on the own process does not return; should it ever, the run must
    // still not go on, or a test would take a finished run for a killed one.
    ::ExitProcess(fault::kKilledExitCode);
}

enum class EndAt { Before, AfterStart };

// Ends the process right after the start UPDATER_KILL_AT names. A process created suspended is
// let go only once it is in its job; the end comes right after that, so that it runs as a
// started tool does when the updater dies.
void EndAfterStart(BOOL started, DWORD creationFlags)
{
    if (started && (creationFlags & CREATE_SUSPENDED) != 0) {
        std::lock_guard<std::mutex> lock(g_lock);
        Faults().killAfterResume = true;
    } else {
        EndProcessNow();
    }
}

// Counts and records one operation, and ends the process right here when it is the one
// UPDATER_KILL_AT names and is to end before it. True when it names this operation and the
// process has to end right after it instead.
bool CountOperation(const std::string& line, EndAt endAt)
{
    DWORD hold = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        State& s = Faults();
        const long number = ++s.operations;
        if (!s.operationLog.empty()) {
            if (FILE* file = std::fopen(s.operationLog.c_str(), "ab")) {
                std::fprintf(file, "%s\n", line.c_str());
                std::fclose(file);
            }
        }
        if (number == s.holdAt)
            hold = s.holdMs;
        if (number == s.killAt) {
            if (endAt == EndAt::Before)
                EndProcessNow();
            return true;
        }
    }
    // Held outside the lock, so that the process's other threads go on meanwhile.
    if (hold != 0)
        ::Sleep(hold);
    return false;
}

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// A wide path as UTF-8, so that the operation log shows every name as it is.
std::string Text(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return "";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);
    return utf8;
}

}  // namespace

namespace fault {

void Reset()
{
    std::lock_guard<std::mutex> lock(g_lock);
    Faults() = State{};
}

void FailFrameworkInit(bool fail)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Faults().failFramework = fail;
}

void FailWaits(bool fail)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Faults().failWaits = fail;
}

void FailExitCodeReadsAfter(int reads)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Faults().exitCodeReadsAllowed = reads;
    Faults().exitCodeReads = 0;
}

void FailFolderReadsAfter(int reads)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Faults().folderReadsAllowed = reads;
    Faults().folderReads = 0;
}

std::vector<MessageBoxCall> MessageBoxes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return Faults().boxes;
}

}  // namespace fault

namespace platform::seam {

BOOL InitFramework(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Faults().failFramework)
            return FALSE;
    }
    return StartFramework(instance, previous, commandLine, showCommand);
}

DWORD WaitForObject(HANDLE handle, DWORD milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Faults().failWaits) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL QueryExitCode(HANDLE process, DWORD* exitCode)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        State& s = Faults();
        auto waited = s.waitedProcessReads.find(process);
        if (waited != s.waitedProcessReads.end()) {
            // The first read goes through, so the process is seen running; later ones fail.
            if (++waited->second > 1) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return ::GetExitCodeProcess(process, exitCode);
        }
        ++s.exitCodeReads;
        if (s.exitCodeReadsAllowed >= 0 && s.exitCodeReads > s.exitCodeReadsAllowed) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return ::GetExitCodeProcess(process, exitCode);
}

int ShowMessageBox(HWND owner, const char* text, const char* title, UINT type)
{
    std::lock_guard<std::mutex> lock(g_lock);
    State& s = Faults();
    s.boxes.push_back({owner, text, title, type});
    if (!s.log.empty()) {
        if (FILE* file = std::fopen(s.log.c_str(), "ab")) {
            std::fprintf(file, "%s|%s|%u\n", title, text, type);
            std::fclose(file);
        }
    }
    return IDOK;
}

BOOL MakeDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security)
{
    CountOperation("mkdir " + Text(path), EndAt::Before);
    return ::CreateDirectoryW(path, security);
}

BOOL CopyOneFile(const wchar_t* source, const wchar_t* target, BOOL failIfExists)
{
    CountOperation("copy " + Text(target), EndAt::Before);
    return ::CopyFileW(source, target, failIfExists);
}

BOOL RemoveFile(const wchar_t* path)
{
    CountOperation("delete " + Text(path), EndAt::Before);
    return ::DeleteFileW(path);
}

BOOL RemoveEmptyDirectory(const wchar_t* path)
{
    CountOperation("rmdir " + Text(path), EndAt::Before);
    return ::RemoveDirectoryW(path);
}

BOOL ChangeAttributes(const wchar_t* path, DWORD attributes)
{
    CountOperation("attrib " + Text(path), EndAt::Before);
    return ::SetFileAttributesW(path, attributes);
}

BOOL ReadNextEntry(HANDLE find, WIN32_FIND_DATAW* data)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        State& s = Faults();
        ++s.folderReads;
        if (s.folderReadsAllowed >= 0 && s.folderReads > s.folderReadsAllowed) {
            ::SetLastError(fault::kFolderReadError);
            return FALSE;
        }
    }
    return ::FindNextFileW(find, data);
}

BOOL WriteProfileValue(const char* section, const char* key, const char* value,
                       const char* path)
{
    CountOperation("profile " + Text(path) + " [" + Text(section) + "] " + Text(key) + "=" +
                       Text(value),
                   EndAt::Before);
    return ::WritePrivateProfileStringA(section, key, value, path);
}

BOOL StartProcess(const char* applicationName, char* commandLine,
                  SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                  BOOL inheritHandles, DWORD creationFlags, void* environment,
                  const char* currentFolder, STARTUPINFOA* startup, PROCESS_INFORMATION* info)
{
    const bool endAfter = CountOperation(
        "start " + (commandLine != nullptr ? Text(commandLine) : Text(applicationName)),
        EndAt::AfterStart);
    const BOOL started = ::CreateProcessA(applicationName, commandLine, processSecurity,
                                          threadSecurity, inheritHandles, creationFlags,
                                          environment, currentFolder, startup, info);
    if (endAfter)
        EndAfterStart(started, creationFlags);
    return started;
}

BOOL StartProcessWide(const wchar_t* applicationName, wchar_t* commandLine,
                      SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity,
                      BOOL inheritHandles, DWORD creationFlags, void* environment,
                      const wchar_t* currentFolder, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info)
{
    const bool endAfter = CountOperation(
        "start " + Text(commandLine != nullptr ? commandLine : applicationName), EndAt::AfterStart);
    // The application's starts, not a new updater's start to prove that it runs.
    const bool selfCheck =
        commandLine != nullptr && std::wstring_view(commandLine).ends_with(L" --updater-self-check");
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // As the system fails a start for a moment under load: no process is made.
        if (!selfCheck && Faults().applicationStartsToFail > 0) {
            --Faults().applicationStartsToFail;
            ::SetLastError(ERROR_INTERNAL_ERROR);
            return FALSE;
        }
    }
    const BOOL started = ::CreateProcessW(applicationName, commandLine, processSecurity,
                                          threadSecurity, inheritHandles, creationFlags,
                                          environment, currentFolder, startup, info);
    if (endAfter)
        EndAfterStart(started, creationFlags);
    return started;
}

BOOL MoveOneFile(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    CountOperation("move " + Text(from) + " -> " + Text(to), EndAt::Before);
    return ::MoveFileExW(from, to, flags);
}

BOOL WriteRecords(HANDLE file, const char* bytes, DWORD size, DWORD* written)
{
    const std::string_view text(bytes, size);
    CountOperation("record " + std::string(text.substr(0, text.find('\n'))), EndAt::Before);
    return ::WriteFile(file, bytes, size, written, nullptr);
}

BOOL FlushRecords(HANDLE file)
{
    CountOperation("flush records", EndAt::Before);
    return ::FlushFileBuffers(file);
}

BOOL SwapFileNames(const wchar_t* current, const wchar_t* fresh, const wchar_t* aside)
{
    CountOperation("swap " + Text(current) + " <- " + Text(fresh), EndAt::Before);
    // The product's own steps; with UPDATER_FAULT=swap the move of the new file into place
    // fails, as when something takes the freed name first, so that the move back is what runs.
    return platform::SwapFileNamesBy(
        [](const wchar_t* from, const wchar_t* to, DWORD flags) -> BOOL {
            if (flags == 0 && Faults().failSwapIn && std::wstring_view(from).ends_with(L".new")) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return ::MoveFileExW(from, to, flags);
        },
        current, fresh, aside);
}

DWORD ResumeStartedThread(HANDLE thread)
{
    const DWORD result = ::ResumeThread(thread);
    bool endNow = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        endNow = std::exchange(Faults().killAfterResume, false);
    }
    if (endNow)
        EndProcessNow();
    return result;
}

HANDLE OpenProcessById(DWORD access, BOOL inheritHandle, DWORD processId)
{
    HANDLE process = ::OpenProcess(access, inheritHandle, processId);
    std::lock_guard<std::mutex> lock(g_lock);
    if (process != nullptr && Faults().failWaitedExitCodes)
        Faults().waitedProcessReads[process] = 0;
    return process;
}

}  // namespace platform::seam
