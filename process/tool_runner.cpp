#include "process/tool_runner.h"

#include "platform/file_io.h"
#include "platform/framework.h"
#include "platform/process.h"
#include "progress/progress_report.h"

namespace {

ToolRun Run(std::string commandLine, std::optional<uint32_t>* exitCode, CToolWatch* watch,
            HANDLE output, std::string_view input = {})
{
    if (exitCode != nullptr)
        exitCode->reset();
    platform::CInputPipe pipe;
    if (!input.empty() && !platform::CreateInputPipe(pipe))
        return ToolRun::Ended;

    // The tool and whatever it starts live in a job that ends them with this call, and with the
    // updater should it be killed: nothing of a run can go on writing after it.
    platform::CUniqueHandle job = platform::CreateKillOnCloseJob();

    // The string is this call's own copy, so the process start may write into its bytes.
    platform::CProcessHandles child;
    if (!platform::StartHiddenProcess(nullptr, commandLine.data(), child, job.get(), output,
                                      pipe.read.get()))
        return ToolRun::NotStarted;
    child.thread.reset();
    // A tool that ends before it has read it all reads none of it: its exit code tells.
    if (!input.empty())
        platform::WriteAndClose(pipe, input);

    ToolRun result = ToolRun::Ended;
    uint32_t slice = watch != nullptr ? kToolPollMilliseconds : platform::kWaitForever;
    platform::WaitOutcome outcome;
    while ((outcome = platform::WaitForProcess(child.process.get(), slice)) ==
           platform::WaitOutcome::TimedOut) {
        if (!watch->KeepGoing()) {
            platform::EndToolProcesses(job.get(), child.process.get());
            result = ToolRun::Stopped;
            slice = platform::kWaitForever;
        }
    }
    if (outcome != platform::WaitOutcome::Signalled) {
        // No progress window stays behind the message box.
        EndProgress();
        AfxMessageBox("exit for other reason ", MB_OK, 0);
        return result;
    }
    uint32_t code = 0;
    if (exitCode != nullptr && platform::ReadExitCode(child.process.get(), code))
        *exitCode = code;
    return result;
}

}  // namespace

ToolRun RunAndWatch(std::string commandLine, std::optional<uint32_t>* exitCode, CToolWatch* watch,
                    std::string_view input)
{
    return Run(std::move(commandLine), exitCode, watch, nullptr, input);
}

bool RunAndWait(std::string commandLine, std::optional<uint32_t>* exitCode,
                const std::string& outputPath)
{
    if (exitCode != nullptr)
        exitCode->reset();
    platform::CUniqueFileHandle output = platform::CreateInheritableOutputFile(outputPath);
    return output && Run(std::move(commandLine), exitCode, nullptr, output.get()) !=
                         ToolRun::NotStarted;
}

bool RunAndWait(std::string commandLine, std::optional<uint32_t>* exitCode)
{
    return Run(std::move(commandLine), exitCode, nullptr, nullptr) != ToolRun::NotStarted;
}
