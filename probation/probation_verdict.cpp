/*
 * Turns the starts and ends of a release's processes into a list of failures, at most one per
 * event. Nothing removes an entry, so one failure settles the verdict whatever follows. Both
 * events record through Fail in order of arrival, and Why later picks the entry to log.
 */
#include "probation/probation_verdict.h"

#include "process/exit_status.h"
#include "settings/run_settings.h"

namespace {

constexpr std::wstring_view kCrashReporters[] = {
    L"WerFault.exe", L"WerFaultSecure.exe", L"winedbg.exe", L"dwwin.exe", L"drwtsn32.exe",
};

// `image` for the log: printable ASCII as it is, '?' for the rest.
std::string ImageForLog(std::wstring_view image)
{
    if (image.empty())
        return "a process of the release";
    std::string text;
    for (const wchar_t c : image)
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

bool IsCrashReporter(std::wstring_view image)
{
    for (const std::wstring_view reporter : kCrashReporters) {
        if (SameNameNoCase(image, reporter))
            return true;
    }
    return false;
}

void CProbationVerdict::Fail(std::string why, bool named)
{
    m_failures.push_back({std::move(why), named});
}

void CProbationVerdict::Started(std::wstring_view image)
{
    if (IsCrashReporter(image))
        Fail("crashed: " + ImageForLog(image) + " started to report it", true);
}

void CProbationVerdict::Ended(uint32_t processId, std::wstring_view image, bool codeKnown,
                              uint32_t code, bool crashed)
{
    const bool application = processId == m_application;
    // Only the application's missing name can be filled in, from the constructor; a nameless
    // child's failure yields to a named one in Why.
    const std::wstring_view known = image.empty() && application ? m_applicationName : image;
    const std::string name = ImageForLog(known);
    // With `crashed` false, 0xC0000005 fails any process here, while exit code 1 fails only the
    // application, in the last branch.
    if (codeKnown && IsSystemErrorStatus(code))
        Fail(name + " ended with exit code " + ExitStatusForLog(code), !known.empty());
    else if (crashed)
        Fail(name + " ended abnormally" +
                 (codeKnown ? " with exit code " + ExitStatusForLog(code) : std::string()),
             !known.empty());
    else if (application && codeKnown && code != 0)
        Fail(name + " ended with exit code " + ExitStatusForLog(code), true);
}

std::string CProbationVerdict::Why() const
{
    for (const Failure& failure : m_failures) {
        if (failure.named)
            return failure.why;
    }
    // When every failure is nameless, the earliest one is told.
    return m_failures.empty() ? std::string() : m_failures.front().why;
}
