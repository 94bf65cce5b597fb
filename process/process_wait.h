#pragma once
// Finding a running process by its image file name, and waiting for it to end.
#include <cstdint>
#include <string>

// The id of the first process in the system's process list whose image file name matches
// the last component of `imageName` (ASCII letters in any case); 0 when none matches, when
// the name is empty (no snapshot is taken) or when no snapshot can be taken.
uint32_t FindProcessId(const std::string& imageName);

// Waits until the process `processId` has ended, looking at most about a second apart.
// True when it ended, and at once when the id is 0, the process cannot be opened or its exit
// code cannot be read at the first query. False when a later query fails while it still runs.
bool WaitForProcessExit(uint32_t processId);
