#include "app/self_update.h"

#include "platform/files.h"
#include "platform/wide_path.h"

CSelfUpdate::CSelfUpdate(const std::wstring& runningPath)
    : m_running(platform::ExtendedPath(runningPath)),
      m_name(runningPath.substr(runningPath.rfind(L'\\') + 1)),
      m_fresh(m_running + L".new"),
      m_aside(m_running + L".old")
{
}

void CSelfUpdate::RemoveLeftovers() const
{
    for (const std::wstring* leftover : {&m_aside, &m_fresh}) {
        if (platform::IsFile(*leftover))
            platform::DeleteOneFile(*leftover);
    }
}

CSelfUpdate::Taken CSelfUpdate::TakeFrom(const std::string& extractFolder) const
{
    const std::wstring packaged =
        platform::JoinPath(platform::ExtendedPath(platform::WideFromAnsi(extractFolder)), m_name);
    if (m_name.empty() || !platform::IsFile(packaged))
        return Taken::None;
    return platform::MoveFileOver(packaged, m_fresh) ? Taken::Taken : Taken::Failed;
}

bool CSelfUpdate::SwapIn() const
{
    return platform::SwapInFile(m_running, m_fresh, m_aside);
}
