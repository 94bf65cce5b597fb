#include "tests/support/fault_seam.h"

#include "platform/framework.h"
#include "platform/seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct State {
    bool failFramework = false;
    bool failWaits = false;
    int exitCodeReadsAllowed = -1;
    int exitCodeReads = 0;
    std::vector<fault::MessageBoxCall> boxes;
    std::string log;
};

std::mutex g_lock;

State& Faults()
{
    static State state = [] {
        State s;
        if (const char* fault = std::getenv("UPDATER_FAULT")) {
            s.failFramework = std::strcmp(fault, "framework") == 0;
            s.failWaits = std::strcmp(fault, "wait") == 0;
            if (std::strcmp(fault, "exitcode") == 0)
                s.exitCodeReadsAllowed = 1;
        }
        if (const char* log = std::getenv("UPDATER_FAULT_LOG"))
            s.log = log;
        return s;
    }();
    return state;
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

}  // namespace platform::seam
