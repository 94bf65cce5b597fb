#include "platform/process.h"

#include "platform/seam.h"

#include <tlhelp32.h>

namespace platform {

bool StartHiddenProcess(const char* applicationName, char* commandLine, CProcessHandles& started,
                        HANDLE job, HANDLE output, HANDLE input)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    if (output != nullptr || input != nullptr) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    const DWORD flags = DETACHED_PROCESS | (job != nullptr ? CREATE_SUSPENDED : 0);
    // A start can fail for a moment on a loaded system (seen under Wine as an internal error);
    // a tool that cannot be started stops the run without the application, so it is tried
    // once more first.
    const auto start = [&] {
        return seam::StartProcess(applicationName, commandLine, nullptr, nullptr,
                                  output != nullptr || input != nullptr, flags, nullptr,
                                  nullptr, &startup, &info);
    };
    if (!start()) {
        ::Sleep(100);
        if (!start())
            return false;
    }
    started.process.reset(info.hProcess);
    started.thread.reset(info.hThread);
    if (job != nullptr) {
        ::AssignProcessToJobObject(job, info.hProcess);
        seam::ResumeStartedThread(info.hThread);
    }
    return true;
}

bool StartProgram(const std::wstring& path, const ProgramStart& how, CProcessHandles& started,
                  HANDLE job)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = how.showNormal ? SW_SHOWNORMAL : SW_HIDE;
    // CreateProcessW may write into the command line it is given.
    std::wstring commandLine = how.commandLine;
    PROCESS_INFORMATION info{};
    // The system reports a start as failed only when no process runs from it (one it had begun
    // to make is ended before the call returns), so a second try never makes a second copy.
    const auto start = [&] {
        wchar_t* line = commandLine.empty() ? nullptr : commandLine.data();
        const wchar_t* folder = how.currentFolder.empty() ? nullptr : how.currentFolder.c_str();
        return seam::StartProcessWide(path.c_str(), line, nullptr, nullptr, FALSE,
                                      job != nullptr ? CREATE_SUSPENDED : 0, nullptr, folder,
                                      &startup, &info);
    };
    if (!start()) {
        ::Sleep(100);
        commandLine = how.commandLine;
        if (!start())
            return false;
    }
    started.process.reset(info.hProcess);
    started.thread.reset(info.hThread);
    if (job != nullptr) {
        ::AssignProcessToJobObject(job, info.hProcess);
        seam::ResumeStartedThread(info.hThread);
    }
    return true;
}

bool CreateInputPipe(CInputPipe& pipe)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Room for what the updater writes before the child reads it: a write never waits.
    if (!::CreatePipe(&read, &write, nullptr, 65536))
        return false;
    pipe.read.reset(read);
    pipe.write.reset(write);
    return ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
}

bool WriteAndClose(CInputPipe& pipe, std::string_view bytes)
{
    pipe.read.reset();
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(pipe.write.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                         &written, nullptr) ||
            written == 0)
            break;
        bytes.remove_prefix(written);
    }
    pipe.write.reset();
    return bytes.empty();
}

void EndToolProcesses(HANDLE job, HANDLE process)
{
    // The tool may have been let run outside the job (a system that does not nest jobs).
    if (job != nullptr)
        ::TerminateJobObject(job, kEndedToolExitCode);
    ::TerminateProcess(process, kEndedToolExitCode);
}

CUniqueHandle CreateKillOnCloseJob()
{
    CUniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits)))
        job.reset();
    return job;
}

WaitOutcome WaitForProcess(HANDLE process, uint32_t milliseconds)
{
    switch (seam::WaitForObject(process, milliseconds)) {
    case WAIT_OBJECT_0:
        return WaitOutcome::Signalled;
    case WAIT_TIMEOUT:
        return WaitOutcome::TimedOut;
    default:
        return WaitOutcome::Failed;
    }
}

bool ReadExitCode(HANDLE process, uint32_t& exitCode)
{
    DWORD code = 0;
    if (!seam::QueryExitCode(process, &code))
        return false;
    exitCode = code;
    return true;
}

CUniqueHandle OpenProcessForWait(uint32_t processId)
{
    if (processId == 0)
        return CUniqueHandle();
    return CUniqueHandle(
        seam::OpenProcessById(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
}

void SleepFor(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

uint32_t CurrentProcessId()
{
    return ::GetCurrentProcessId();
}

uint32_t ProcessIdOf(HANDLE process)
{
    return ::GetProcessId(process);
}

uint64_t MonotonicMilliseconds()
{
    return ::GetTickCount64();
}

uint64_t MillisecondsSinceStart()
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
    };
    // A clock set back since the start gives no time passed rather than a huge one.
    return ticks(now) > ticks(created) ? (ticks(now) - ticks(created)) / 10000 : 0;
}

namespace {
bool ReadEntry(BOOL ok, const PROCESSENTRY32& record, ProcessEntry& entry)
{
    if (!ok)
        return false;
    entry.processId = record.th32ProcessID;
    entry.exeFile.assign(record.szExeFile, strnlen(record.szExeFile, sizeof(record.szExeFile)));
    return true;
}
}  // namespace

bool CProcessSnapshot::Open()
{
    m_hSnapshot.reset(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    return static_cast<bool>(m_hSnapshot);
}

bool CProcessSnapshot::First(ProcessEntry& entry)
{
    PROCESSENTRY32 record{};
    record.dwSize = sizeof(record);
    return ReadEntry(::Process32First(m_hSnapshot.get(), &record), record, entry);
}

bool CProcessSnapshot::Next(ProcessEntry& entry)
{
    PROCESSENTRY32 record{};
    record.dwSize = sizeof(record);
    return ReadEntry(::Process32Next(m_hSnapshot.get(), &record), record, entry);
}

}  // namespace platform
