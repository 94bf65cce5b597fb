#pragma once
// The probation of a release: with [run] probation=S in client.ini, the application of a release
// just installed is started in a group with every process it starts (platform/process_group.h),
// and the group is watched for S seconds or until every process of it has ended. When any of
// them crashes (an exception's or the loader's exit code, or a crash reporter started for it),
// the application ends with an exit code other than 0, or it cannot be started at all, the
// release failed to start: the processes left of it are ended, so that its files are free for
// the put-back (app/install_update.h), which puts the previous release back and records the
// failed version (probation/failed_releases.h). Otherwise the release is kept.
#include "platform/process.h"

#include <string>

namespace platform {
class CProcessGroup;
}

struct ProbationVerdict {
    bool failed = false;
    // What made the verdict, for the log: "Game.exe ended with exit code 0xC0000005 (an
    // access violation), 1.5 s after its start", or why the release is kept.
    std::string why;
};

// Watches the application `applicationName` of a release on probation for `seconds`:
// `started` tells whether it could be started, `application` holds its process, and `group`,
// when it is not null and holds that process, every process the application starts.
ProbationVerdict WatchProbation(const std::string& applicationName, int seconds, bool started,
                                const platform::CProcessHandles& application,
                                platform::CProcessGroup* group);
