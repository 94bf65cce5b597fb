#pragma once
// What the probation of a release makes of its processes as they start and end: the
// application and every process it starts are judged as one, so that a game behind a launcher
// that exits with 0 is judged by the game. Free of the system.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether `image` (a file name) is a program that the system or a debugger starts to report a
// crash: Windows Error Reporting's, Wine's debugger, the old Dr. Watson. While one holds a
// crashed process, that process has crashed, whatever exit code it ends with later.
bool IsCrashReporter(std::wstring_view image);

class CProbationVerdict {
public:
    // For the application's process `applicationId`, whose file name is `applicationName`.
    CProbationVerdict(uint32_t applicationId, std::wstring applicationName)
        : m_application(applicationId), m_applicationName(std::move(applicationName))
    {
    }

    // A process of the release started: a crash reporter is a crash.
    void Started(std::wstring_view image);

    // A process of the release ended. A crash is an exit with a system error status (an
    // exception's or the loader's code, 0xC0000000 and up) or one the system reported as
    // abnormal, of any of its processes; the application's own exit code other than 0 is a
    // failure too, a child's is its own affair.
    void Ended(uint32_t processId, std::wstring_view image, bool codeKnown, uint32_t code,
               bool crashed);

    bool Failed() const { return !m_failures.empty(); }

    // Why it failed, for the log: "MyGame.exe ended with exit code 0xC0000005 (an access
    // violation)". Of several failures seen, the first of a process whose name is known (a
    // crashed game rather than the nameless helper that the system started for its crash);
    // empty while it has not failed.
    std::string Why() const;

private:
    struct Failure {
        std::string why;
        bool named = false;
    };

    void Fail(std::string why, bool named);

    uint32_t m_application;
    std::wstring m_applicationName;
    std::vector<Failure> m_failures;
};
