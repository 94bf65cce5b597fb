#pragma once
// Runs a command-line tool as a hidden child process and waits for its end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Looked at while a tool runs, every kToolPollMilliseconds: false ends the tool.
class CToolWatch {
public:
    virtual bool KeepGoing() = 0;

protected:
    ~CToolWatch() = default;
};

// Short, so that a file written as fast as a local line delivers passes a size limit by little.
inline constexpr uint32_t kToolPollMilliseconds = 10;

enum class ToolRun {
    NotStarted,  // the child could not be started
    Ended,       // it ended by itself (or its end could not be waited for)
    Stopped,     // the watch ended it
};

// Runs `commandLine` (the program is its first token, looked for first in the updater's own
// folder) with no console and its first window hidden, and waits until it has ended; with a
// `watch`, ends it as soon as the watch says so. The tool runs in a job that ends it, and
// anything it started, when this call returns or the updater dies.
// When the wait fails, the message box "exit for other reason " is shown and the result is
// Ended. `exitCode` receives the child's exit code, or nothing when its end was not seen (the
// wait failed) or the code could not be read.
// With an `input`, the tool reads it from its standard input (a pipe, closed after it), where no
// other program can read it, as it could the command line; when the pipe cannot be made, the
// tool is not started and the result is Ended without an exit code.
ToolRun RunAndWatch(std::string commandLine, std::optional<uint32_t>* exitCode,
                    CToolWatch* watch, std::string_view input = {});

// RunAndWatch with no watch, the tool's standard output and error written to a new file at
// `outputPath`; false only when the child could not be started (or the file not made).
bool RunAndWait(std::string commandLine, std::optional<uint32_t>* exitCode,
                const std::string& outputPath);

// RunAndWatch with no watch; false only when the child could not be started.
bool RunAndWait(std::string commandLine, std::optional<uint32_t>* exitCode = nullptr);
