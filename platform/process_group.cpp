#include "platform/process_group.h"

#include <algorithm>

namespace platform {

namespace {

std::wstring ImageNameOf(HANDLE process)
{
    wchar_t path[MAX_PATH * 2] = L"";
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process, 0, path, &size))
        return std::wstring();
    const std::wstring full(path, size);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

}  // namespace

bool CProcessGroup::Create()
{
    m_job.reset(::CreateJobObjectW(nullptr, nullptr));
    m_port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!m_job || !m_port)
        return false;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT port{};
    port.CompletionKey = m_job.get();
    port.CompletionPort = m_port.get();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(m_job.get(), JobObjectAssociateCompletionPortInformation,
                                   &port, sizeof(port)) ||
        !::SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits))) {
        m_job.reset();
        m_port.reset();
        return false;
    }
    return true;
}

void CProcessGroup::EndWatch() const
{
    if (!m_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ::SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof(limits));
}

bool CProcessGroup::Holds(HANDLE process) const
{
    BOOL inJob = FALSE;
    return m_job && ::IsProcessInJob(process, m_job.get(), &inJob) && inJob;
}

CProcessGroup::Event CProcessGroup::Next(uint32_t milliseconds)
{
    // A process whose image the system cannot tell yet (one it is still making) is asked again
    // at this pace while the port is quiet.
    constexpr uint32_t kNamePollMilliseconds = 20;
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    for (;;) {
        for (auto& [id, member] : m_members) {
            if (member.image.empty() && member.process) {
                member.image = ImageNameOf(member.process.get());
                if (!member.image.empty()) {
                    Event named;
                    named.kind = EventKind::Named;
                    named.processId = id;
                    named.image = member.image;
                    return named;
                }
            }
        }
        const ULONGLONG now = ::GetTickCount64();
        const bool unnamed = std::any_of(m_members.begin(), m_members.end(), [](const auto& entry) {
            return entry.second.image.empty() && entry.second.process;
        });
        uint32_t wait = now < end ? static_cast<uint32_t>(end - now) : 0;
        if (unnamed)
            wait = std::min(wait, kNamePollMilliseconds);
        Event event;
        if (ReadMessage(wait, event) &&
            (event.kind != EventKind::TimedOut || ::GetTickCount64() >= end))
            return event;
    }
}

bool CProcessGroup::ReadMessage(uint32_t milliseconds, Event& event)
{
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!::GetQueuedCompletionStatus(m_port.get(), &message, &key, &detail, milliseconds)) {
        event.kind = ::GetLastError() == WAIT_TIMEOUT ? EventKind::TimedOut : EventKind::Failed;
        return true;
    }
    // The port carries the process id where a pointer would be.
    event.processId = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(detail));
    switch (message) {
    case JOB_OBJECT_MSG_NEW_PROCESS: {
        event.kind = EventKind::Started;
        // Held from now on, so that its exit code can be read once it ends. A process that is
        // gone already, or an id that another process has taken since, is not the group's.
        // Wine takes a process's job only from a handle with the full query right; Windows takes
        // it from the limited one too, which is all a process of another integrity grants.
        Member member;
        for (const DWORD query : {DWORD{PROCESS_QUERY_INFORMATION},
                                  DWORD{PROCESS_QUERY_LIMITED_INFORMATION}}) {
            if (!member.process)
                member.process.reset(::OpenProcess(query | SYNCHRONIZE, FALSE, event.processId));
        }
        if (member.process && !Holds(member.process.get()))
            member.process.reset();
        if (member.process)
            member.image = ImageNameOf(member.process.get());
        event.image = member.image;
        m_members[event.processId] = std::move(member);
        return true;
    }
    case JOB_OBJECT_MSG_EXIT_PROCESS:
    case JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS: {
        event.kind = EventKind::Ended;
        event.crashed = message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
        const auto found = m_members.find(event.processId);
        if (found != m_members.end()) {
            if (found->second.image.empty() && found->second.process)
                found->second.image = ImageNameOf(found->second.process.get());
            event.image = found->second.image;
            DWORD code = 0;
            if (found->second.process && ::GetExitCodeProcess(found->second.process.get(), &code) &&
                code != STILL_ACTIVE) {
                event.exitCodeKnown = true;
                event.exitCode = code;
            }
            m_members.erase(found);
        }
        return true;
    }
    case JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO:
        event.kind = EventKind::AllEnded;
        return true;
    default:
        // Limits the group does not set; nothing to tell.
        return false;
    }
}

void CProcessGroup::EndAll(uint32_t exitCode) const
{
    if (m_job)
        ::TerminateJobObject(m_job.get(), exitCode);
}

}  // namespace platform
