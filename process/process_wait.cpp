#include "process/process_wait.h"

#include "platform/process.h"
#include "process/name_match.h"

#include <algorithm>

std::vector<uint32_t> FindProcessIds(const std::string& imageName)
{
    std::vector<uint32_t> ids;
    if (imageName.empty())
        return ids;
    std::string_view wanted = LastNameComponent(imageName);

    platform::CProcessSnapshot snapshot;
    if (!snapshot.Open())
        return ids;
    // Never this process itself: a wait for it would never end.
    const uint32_t self = platform::CurrentProcessId();
    platform::ProcessEntry entry;
    for (bool more = snapshot.First(entry); more; more = snapshot.Next(entry)) {
        if (entry.processId != self && ImageNamesMatch(LastNameComponent(entry.exeFile), wanted))
            ids.push_back(entry.processId);
    }
    return ids;
}

uint32_t FindProcessId(const std::string& imageName)
{
    const std::vector<uint32_t> ids = FindProcessIds(imageName);
    return ids.empty() ? 0 : ids.front();
}

ProcessWait WaitForProcessEnd(uint32_t processId)
{
    platform::CUniqueHandle process = platform::OpenProcessForWait(processId);
    uint32_t exitCode = 0;
    if (!process || !platform::ReadExitCode(process.get(), exitCode))
        return ProcessWait::NothingToWait;

    constexpr uint32_t kPollMilliseconds = 1000;
    while (exitCode == platform::kStillActive) {
        // A signalled handle is a real end, even for a process whose exit code is 259; the
        // wait also returns right at the end instead of at the next whole second.
        switch (platform::WaitForProcess(process.get(), kPollMilliseconds)) {
        case platform::WaitOutcome::Signalled:
            return ProcessWait::Ended;
        case platform::WaitOutcome::Failed:
            platform::SleepFor(kPollMilliseconds);
            break;
        case platform::WaitOutcome::TimedOut:
            break;
        }
        if (!platform::ReadExitCode(process.get(), exitCode))
            return ProcessWait::GivenUp;
    }
    return ProcessWait::Ended;
}

bool WaitForProcessExit(uint32_t processId)
{
    return WaitForProcessEnd(processId) != ProcessWait::GivenUp;
}

bool WaitForEveryProcessExit(const std::string& imageName)
{
    // Every id is waited for once: one that cannot be opened would otherwise be found and
    // passed over for ever, and one that has ended may stay listed for a moment.
    std::vector<uint32_t> done;
    for (;;) {
        const std::vector<uint32_t> ids = FindProcessIds(imageName);
        auto next = std::find_if(ids.begin(), ids.end(), [&](uint32_t id) {
            return std::find(done.begin(), done.end(), id) == done.end();
        });
        if (next == ids.end())
            return true;
        if (WaitForProcessEnd(*next) == ProcessWait::GivenUp)
            return false;
        done.push_back(*next);
    }
}
