#include "app/self_update.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/wide_path.h"
#include "process/exit_status.h"

namespace {

// Frees `path` for a rename onto it: a file there is removed whatever its attributes; anything
// else (a folder, a file that cannot be removed) is renamed aside, since only the updater's own
// leftovers may be deleted. False when the name stays taken.
bool ClearWay(const std::wstring& path)
{
    if (platform::IsFile(path))
        platform::DeleteFileWithAttributes(path);
    for (int n = 1; platform::Exists(path) && n <= CProgramFolder::kMostAsides; ++n)
        platform::RenameTo(path, CProgramFolder::Aside(path, n));
    return !platform::Exists(path);
}

}  // namespace

CSelfUpdate::CSelfUpdate(const CProgramFolder& folder)
    : m_freshPlain(folder.UpdaterNewPath()),
      m_running(platform::ExtendedPath(folder.UpdaterPath())),
      m_packaged(folder.UpdaterInTemp()),
      m_fresh(platform::ExtendedPath(folder.UpdaterNewPath())),
      m_aside(platform::ExtendedPath(folder.UpdaterOldPath()))
{
}

void CSelfUpdate::RemoveLeftovers() const
{
    for (const std::wstring* leftover : {&m_aside, &m_fresh}) {
        if (platform::IsFile(*leftover))
            platform::DeleteFileWithAttributes(*leftover);
    }
}

CSelfUpdate::Taken CSelfUpdate::TakeFrom() const
{
    if (!platform::IsFile(m_packaged))
        return Taken::None;
    return ClearWay(m_fresh) && platform::MoveFileOver(m_packaged, m_fresh) ? Taken::Taken
                                                                            : Taken::Failed;
}

bool CSelfUpdate::SwapIn() const
{
    return ClearWay(m_aside) && platform::SwapInFile(m_running, m_fresh, m_aside);
}

bool CSelfUpdate::SwapBack() const
{
    return ClearWay(m_fresh) && platform::SwapInFile(m_running, m_aside, m_fresh);
}

bool CSelfUpdate::HasPending() const
{
    return platform::IsFile(m_fresh);
}

void CSelfUpdate::PutBack() const
{
    platform::MoveFileOver(m_fresh, m_packaged);
}

bool CSelfUpdate::ProvesItRuns(std::string& why) const
{
    platform::CUniqueHandle job = platform::CreateKillOnCloseJob();
    platform::ProgramStart how;
    // The path as the updater was started by, not the \\?\ form, which not every system
    // starts a program from.
    const std::wstring& fresh = m_freshPlain;
    how.commandLine = L"\"" + fresh + L"\"" + std::wstring(kSelfCheckArgument);
    platform::CProcessHandles started;
    if (!platform::StartProgram(fresh, how, started, job.get())) {
        why = "it cannot be started";
        return false;
    }
    started.thread.reset();
    const platform::WaitOutcome waited =
        platform::WaitForProcess(started.process.get(), kSelfCheckMilliseconds);
    uint32_t code = 0;
    if (waited != platform::WaitOutcome::Signalled) {
        platform::EndToolProcesses(job.get(), started.process.get());
        why = "it gave no answer within " + std::to_string(kSelfCheckMilliseconds / 1000) + " s";
        return false;
    }
    if (!platform::ReadExitCode(started.process.get(), code)) {
        why = "its exit code cannot be read";
        return false;
    }
    if (code != kSelfCheckPassed) {
        why = "it ended with exit code " + ExitStatusForLog(code);
        return false;
    }
    return true;
}
