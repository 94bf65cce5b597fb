#pragma once
// Runs a command-line tool as a hidden child process and waits for its end.
#include <cstdint>
#include <optional>
#include <string>

// Runs `commandLine` (the program is its first token, looked for first in the updater's own
// folder) with its first window hidden, and waits with no time limit until it has ended. The
// tool runs in a job that ends it, and anything it started, when this call returns or the
// updater dies.
// False only when the child could not be started. When the wait fails, the message box
// "exit for other reason " is shown and the result is still true.
// `exitCode` receives the child's exit code, or nothing when its end was not seen (the wait
// failed) or the code could not be read.
bool RunAndWait(std::string commandLine, std::optional<uint32_t>* exitCode = nullptr);
