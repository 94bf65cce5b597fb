#pragma once
// A program and every process it starts (and they start), watched as one: a job object whose
// messages, through a completion port, tell each process's start and end. It sets no limit on
// them but two: a process may leave it (a program that asks to break away is let go rather
// than refused its start), and one that crashes ends at once with its exception's code rather
// than wait for the system's crash dialog, while the group is watched. The processes outlive
// the group: closing it ends nothing, and gives their crashes back to the system's dialog and
// report.
#include "platform/handles.h"

#include <cstdint>
#include <map>
#include <string>

namespace platform {

class CProcessGroup {
public:
    CProcessGroup() = default;
    CProcessGroup(const CProcessGroup&) = delete;
    CProcessGroup& operator=(const CProcessGroup&) = delete;
    ~CProcessGroup() { EndWatch(); }

    // Makes the job and its port; false when the system cannot (the group is then unusable and
    // a caller watches its program alone).
    bool Create();

    // The job, for a start that puts its process into it (StartProgram).
    HANDLE Job() const { return m_job.get(); }

    // Whether `process` runs in the group.
    bool Holds(HANDLE process) const;

    enum class EventKind {
        Started,   // a process joined the group (its image may not be known yet)
        Named,     // the image of a process that joined is known now
        Ended,     // a process of the group ended
        AllEnded,  // no process is left in the group
        TimedOut,  // nothing happened within the time given
        Failed,    // the port can no longer be read
    };

    struct Event {
        EventKind kind = EventKind::TimedOut;
        uint32_t processId = 0;
        // With Ended: whether the exit code could be read, and the code. The system's message
        // of an abnormal end (an exception's code) sets `crashed` even when it cannot.
        bool exitCodeKnown = false;
        uint32_t exitCode = 0;
        bool crashed = false;
        // The process's image file name (no folder), where it could be read: a process that has
        // only just joined may not have one yet, and comes again as Named once it has.
        std::wstring image;
    };

    // The next message of the group, waiting at most `milliseconds` for it.
    Event Next(uint32_t milliseconds);

    // Ends every process of the group with `exitCode`, without waiting for them.
    void EndAll(uint32_t exitCode) const;

    // The watch is over: a process of the group that crashes from now on gets the system's crash
    // dialog and report, as it would outside the group (the job lives as long as its processes,
    // and its limits with it).
    void EndWatch() const;

private:
    // One message of the port, waiting at most `milliseconds`; false for one that tells
    // nothing of the group's processes.
    bool ReadMessage(uint32_t milliseconds, Event& event);

    struct Member {
        CUniqueHandle process;
        std::wstring image;
    };

    CUniqueHandle m_job;
    CUniqueHandle m_port;
    std::map<uint32_t, Member> m_members;
};

}  // namespace platform
