#pragma once
// Child processes, waits, exit codes and the system's process list.
#include "platform/handles.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The handles of a started process; both are closed when the owner goes.
struct CProcessHandles {
    CUniqueHandle process;
    CUniqueHandle thread;
};

// CreateProcessA with no security attributes, no handle inheritance, the caller's environment
// and current folder, no console (DETACHED_PROCESS: a console tool whose output nobody reads
// needs none, and each console costs a host process of its own), and start-up records asking
// for the first window to be hidden (STARTF_USESHOWWINDOW, SW_HIDE). `commandLine` may be
// null; when not, it must be writable.
// With a `job`, the process is created suspended, put into the job before it runs a single
// instruction, then let go; should the system refuse the job (an older Windows that does not
// nest jobs), it runs outside it rather than not at all.
// With an `output` (an inheritable file handle), the process's standard output and error go
// to it; with an `input` (the read end of an CInputPipe), its standard input comes from it.
// They are the only handles the process inherits, since the updater makes no other
// inheritable one.
bool StartHiddenProcess(const char* applicationName, char* commandLine, CProcessHandles& started,
                        HANDLE job = nullptr, HANDLE output = nullptr, HANDLE input = nullptr);

// A pipe for a child's standard input: its read end inheritable, for the child, its write end
// the updater's own. The child sees the input's end once the write end is closed.
struct CInputPipe {
    CUniqueHandle read;
    CUniqueHandle write;
};

// Makes `pipe`; false when the system cannot.
bool CreateInputPipe(CInputPipe& pipe);

// Writes all of `bytes` into `pipe`'s write end, then closes both of the updater's ends, so
// that the child reads to the end; false when not all of it was written (the child ended).
bool WriteAndClose(CInputPipe& pipe, std::string_view bytes);

// How a program is started by StartProgram.
struct ProgramStart {
    // The whole command line, its first token the program; empty: none, and the program's
    // command line is its path.
    std::wstring commandLine;
    // Its current folder; empty: the caller's.
    std::wstring currentFolder;
    // SW_SHOWNORMAL as the show command of its first window; else SW_HIDE.
    bool showNormal = false;
};

// Starts the program at `path` (any length and characters), as the application name, not
// waited for, with no console of its own made for it, as `how` says. A start that the system
// refuses is tried once more after 100 ms, as a tool's start is. With a `job`, the process is
// put into it before it runs, as StartHiddenProcess does.
bool StartProgram(const std::wstring& path, const ProgramStart& how, CProcessHandles& started,
                  HANDLE job = nullptr);

// Ends the processes of `job`, and `process` itself (which may run outside the job), with exit
// code kEndedToolExitCode, without waiting for them.
void EndToolProcesses(HANDLE job, HANDLE process);

constexpr uint32_t kEndedToolExitCode = 0xE0D;

// A job that ends every process in it when its last handle closes, also when the updater is
// killed: a tool must not go on writing into the program folder for a run that is gone.
// Empty when the system cannot make one.
CUniqueHandle CreateKillOnCloseJob();

enum class WaitOutcome { Signalled, TimedOut, Failed };

constexpr uint32_t kWaitForever = INFINITE;

// Waits until `process` is signalled or `milliseconds` have passed.
WaitOutcome WaitForProcess(HANDLE process, uint32_t milliseconds);

// GetExitCodeProcess; 259 (STILL_ACTIVE) while the process runs.
bool ReadExitCode(HANDLE process, uint32_t& exitCode);

constexpr uint32_t kStillActive = STILL_ACTIVE;

// Opens a process for exit-code queries and waits with the least access that allows them
// (PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE, which a process of another user or an
// elevated one also grants), not inheritable; empty when it cannot be opened.
CUniqueHandle OpenProcessForWait(uint32_t processId);

void SleepFor(uint32_t milliseconds);

// GetCurrentProcessId.
uint32_t CurrentProcessId();

// GetProcessId: the id of the process `process`; 0 when it cannot be read.
uint32_t ProcessIdOf(HANDLE process);

// Milliseconds since the system started, never going back (GetTickCount64).
uint64_t MonotonicMilliseconds();

// Milliseconds since this process was created (its creation time against the system's clock),
// so that what the system took to start it counts too; 0 when it cannot be read.
uint64_t MillisecondsSinceStart();

// One entry of the system's process list.
struct ProcessEntry {
    uint32_t processId = 0;
    std::string exeFile;
};

// A snapshot of all processes, walked with First then Next.
class CProcessSnapshot {
public:
    // Takes the snapshot; false when none can be taken.
    bool Open();
    bool First(ProcessEntry& entry);
    bool Next(ProcessEntry& entry);

private:
    CUniqueFileHandle m_hSnapshot;
};

}  // namespace platform
