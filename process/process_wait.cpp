#include "process/process_wait.h"

#include "platform/process.h"
#include "process/name_match.h"

uint32_t FindProcessId(const std::string& imageName)
{
    if (imageName.empty())
        return 0;
    std::string_view wanted = LastNameComponent(imageName);

    platform::CProcessSnapshot snapshot;
    if (!snapshot.Open())
        return 0;
    platform::ProcessEntry entry;
    for (bool more = snapshot.First(entry); more; more = snapshot.Next(entry)) {
        if (ImageNamesMatch(LastNameComponent(entry.exeFile), wanted))
            return entry.processId;
    }
    return 0;
}

bool WaitForProcessExit(uint32_t processId)
{
    platform::CUniqueHandle process = platform::OpenProcessForWait(processId);
    uint32_t exitCode = 0;
    if (!process || !platform::ReadExitCode(process.get(), exitCode))
        return true;

    constexpr uint32_t kPollMilliseconds = 1000;
    while (exitCode == platform::kStillActive) {
        // A signalled handle is a real end, even for a process whose exit code is 259; the
        // wait also returns right at the end instead of at the next whole second.
        switch (platform::WaitForProcess(process.get(), kPollMilliseconds)) {
        case platform::WaitOutcome::Signalled:
            return true;
        case platform::WaitOutcome::Failed:
            platform::SleepFor(kPollMilliseconds);
            break;
        case platform::WaitOutcome::TimedOut:
            break;
        }
        if (!platform::ReadExitCode(process.get(), exitCode))
            return false;
    }
    return true;
}
