#include "probation/probation.h"

#include "platform/process_group.h"
#include "platform/wide_path.h"
#include "probation/probation_verdict.h"
#include "process/exit_status.h"

#include <algorithm>

namespace {

// The exit code with which the processes left of a release that failed are ended.
constexpr uint32_t kEndedReleaseExitCode = 0xE0D;
// How long the put-back waits for those processes to be gone, so that their files are free,
// and how long of that they are given to end by themselves.
constexpr uint32_t kEndedReleaseWaitMilliseconds = 10000;
constexpr uint32_t kGraceMilliseconds = 500;

std::string SecondsForLog(uint64_t milliseconds)
{
    return std::to_string(milliseconds / 1000) + "." + std::to_string(milliseconds % 1000 / 100) +
           " s";
}

struct Watched {
    std::string failure;  // empty: no failure seen
    std::string kept;     // why it is kept, for the log
};

// The application alone, where no group holds it: its own end within the time, as the only
// thing seen.
Watched WatchAlone(const platform::CProcessHandles& application, uint64_t limit,
                   const std::string& applicationName)
{
    Watched watched;
    const uint64_t startedAt = platform::MonotonicMilliseconds();
    const platform::WaitOutcome waited =
        platform::WaitForProcess(application.process.get(), static_cast<uint32_t>(limit));
    uint32_t exitCode = 0;
    const uint64_t ran = platform::MonotonicMilliseconds() - startedAt;
    if (waited != platform::WaitOutcome::Signalled ||
        !platform::ReadExitCode(application.process.get(), exitCode)) {
        watched.kept = applicationName + " still ran after " + SecondsForLog(limit);
    } else if (exitCode == 0) {
        watched.kept = applicationName + " ended with exit code 0 after " + SecondsForLog(ran);
    } else {
        watched.failure = applicationName + " ended after " + SecondsForLog(ran) +
                          " with exit code " + ExitStatusForLog(exitCode);
    }
    return watched;
}

// Hands the end of a process of the group to `verdict`; the application's own exit code is
// known from the handle of its start, should the group's own handle of it have come too late.
void Judge(CProbationVerdict& verdict, const platform::CProcessGroup::Event& event,
           const platform::CProcessHandles& application)
{
    bool codeKnown = event.exitCodeKnown;
    uint32_t code = event.exitCode;
    if (!codeKnown && event.processId == platform::ProcessIdOf(application.process.get()))
        codeKnown = platform::ReadExitCode(application.process.get(), code) &&
                    code != platform::kStillActive;
    verdict.Ended(event.processId, event.image, codeKnown, code, event.crashed);
}

// Ends what is left of a release that failed (a crashed process a reporter holds, a helper it
// started) and waits for the group to be empty, so that the put-back finds its files free. The
// ends seen meanwhile still go to `verdict`, for the log.
void EndTheRest(platform::CProcessGroup& group, const platform::CProcessHandles& application,
                CProbationVerdict& verdict)
{
    // A moment first for what is ending by itself (the crashed application, once the reporter
    // that a crash started has gone), whose exit code tells most.
    const uint64_t start = platform::MonotonicMilliseconds();
    bool ended = false;
    for (uint64_t now = start; now < start + kEndedReleaseWaitMilliseconds;
         now = platform::MonotonicMilliseconds()) {
        if (!ended && now >= start + kGraceMilliseconds) {
            group.EndAll(kEndedReleaseExitCode);
            ended = true;
        }
        const uint64_t until = ended ? start + kEndedReleaseWaitMilliseconds
                                     : start + kGraceMilliseconds;
        const platform::CProcessGroup::Event event =
            group.Next(static_cast<uint32_t>(until - std::min(until, now)));
        if (event.kind == platform::CProcessGroup::EventKind::Ended)
            Judge(verdict, event, application);
        if (event.kind == platform::CProcessGroup::EventKind::AllEnded ||
            event.kind == platform::CProcessGroup::EventKind::Failed)
            return;
    }
}

// The application with every process it starts, until one of them fails, the time is over or
// every one has ended. A failure ends what is left of the release.
Watched WatchGroup(platform::CProcessGroup& group, const platform::CProcessHandles& application,
                   uint64_t limit, const std::string& applicationName)
{
    Watched watched;
    CProbationVerdict verdict(platform::ProcessIdOf(application.process.get()),
                              platform::WideFromAnsi(applicationName));
    const uint64_t startedAt = platform::MonotonicMilliseconds();
    int processes = 0;
    for (;;) {
        const uint64_t ran = platform::MonotonicMilliseconds() - startedAt;
        if (ran >= limit) {
            watched.kept = applicationName + " and what it started ran " + SecondsForLog(limit) +
                           " without a crash (" + std::to_string(processes) + " processes)";
            return watched;
        }
        const platform::CProcessGroup::Event event = group.Next(static_cast<uint32_t>(limit - ran));
        switch (event.kind) {
        case platform::CProcessGroup::EventKind::Started:
            ++processes;
            verdict.Started(event.image);
            break;
        case platform::CProcessGroup::EventKind::Named:
            verdict.Started(event.image);
            break;
        case platform::CProcessGroup::EventKind::Ended:
            Judge(verdict, event, application);
            break;
        case platform::CProcessGroup::EventKind::AllEnded:
            watched.kept = "every process of " + applicationName + " (" +
                           std::to_string(processes) + ") ended without a crash, the last after " +
                           SecondsForLog(platform::MonotonicMilliseconds() - startedAt);
            return watched;
        case platform::CProcessGroup::EventKind::TimedOut:
            break;
        case platform::CProcessGroup::EventKind::Failed:
            // The group's messages can no longer be read: the application alone, for the rest.
            return WatchAlone(application, limit - std::min(limit, ran), applicationName);
        }
        if (verdict.Failed()) {
            const uint64_t failedAt = platform::MonotonicMilliseconds() - startedAt;
            EndTheRest(group, application, verdict);
            watched.failure = verdict.Why() + ", " + SecondsForLog(failedAt) + " after its start";
            return watched;
        }
    }
}


}  // namespace

ProbationVerdict WatchProbation(const std::string& applicationName, int seconds, bool started,
                                const platform::CProcessHandles& application,
                                platform::CProcessGroup* group)
{
    const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
    const bool grouped = started && group != nullptr && group->Holds(application.process.get());
    Watched watched;
    if (!started)
        watched.failure = applicationName + " could not be started";
    else if (grouped)
        watched = WatchGroup(*group, application, limit, applicationName);
    else
        watched = WatchAlone(application, limit, applicationName);
    ProbationVerdict verdict;
    verdict.failed = !watched.failure.empty();
    verdict.why = verdict.failed ? watched.failure : watched.kept;
    return verdict;
}
