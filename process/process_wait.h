#pragma once
// Finding running processes by their image file name, and waiting for them to end.
#include <cstdint>
#include <string>
#include <vector>

// The ids of the processes in the system's process list whose image file name matches the last
// component of `imageName` (ASCII letters in any case), in the list's order; none when the name
// is empty (no snapshot is taken) or when no snapshot can be taken. The calling process is
// never among them.
std::vector<uint32_t> FindProcessIds(const std::string& imageName);

// The first of FindProcessIds, or 0 when there is none.
uint32_t FindProcessId(const std::string& imageName);

// How a wait for one process ended.
enum class ProcessWait {
    Ended,          // the process was seen to end
    NothingToWait,  // id 0, it could not be opened, or its exit code could not be read at once
    GivenUp,        // its exit code could no longer be read while it ran
};

// Waits until the process `processId` has ended, looking at most about a second apart.
ProcessWait WaitForProcessEnd(uint32_t processId);

// WaitForProcessEnd as a Boolean: false only when the wait was given up.
bool WaitForProcessExit(uint32_t processId);

// Waits until no process of the image name `imageName` runs any more: looks the name up again
// after each wait, so a second copy, or one started meanwhile, is waited for too. A process
// that cannot be waited for (it cannot be opened) is passed over, as a single one would be.
// False as soon as one wait is given up.
bool WaitForEveryProcessExit(const std::string& imageName);
