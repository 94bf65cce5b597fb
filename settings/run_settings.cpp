/*
 * Turns the raw text of the [run] keys into settings that hold either a usable value or the
 * default. ReadRunSettings gathers the keys of client.ini into RunValues and hands them to
 * ParseRunSettings with the system's ANSI speller, so the parser itself can be fed plain values
 * and another speller. A bad value does not stop the parse: it adds a line to refused, and the
 * next key is read. ArgumentsOfCommandLine and ApplicationCommandLine work as a pair: the first
 * cuts the tail off one command line, the second puts it behind another program's path.
 */
#include "settings/run_settings.h"

#include "platform/file_name.h"
#include "platform/module.h"
#include "platform/profile.h"

#include <algorithm>

bool IsMutexName(std::wstring_view name)
{
    // The empty test must stand by itself: none_of over an empty range is true and would accept an
    // empty name.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](wchar_t c) {
        return c == L'\\' || c < 0x20 || c == 0x7F;
    });
}

RunSettings ParseRunSettings(const RunValues& values, AnsiSpelling spell)
{
    RunSettings run;
    // Dereferences without a check, so it may be called only where the key was found present.
    const auto tooLong = [](const std::optional<std::wstring>& value) {
        return value->size() > kMostRunValueCharacters;
    };
    const auto refuse = [&run](const char* key, const char* why, const char* standing) {
        run.refused.push_back(std::string("settings: [run] ") + key + "= " + why + "; " +
                              standing);
    };
    if (values.app) {
        if (!tooLong(values.app) && platform::IsPlainFileName(*values.app))
            run.application = *values.app;
        else
            refuse("app", "is not a plain file name", "the default Tallowmere.exe stands");
    }
    if (values.wait) {
        // An empty wait= means no process to wait for and skips the speller; for another value, a
        // missing spelling refuses it.
        const std::optional<std::string> spelled =
            values.wait->empty() ? std::optional<std::string>("") : spell(*values.wait);
        if (!tooLong(values.wait) &&
            (values.wait->empty() || platform::IsPlainFileName(*values.wait)) &&
            spelled)
            run.waitFor = *spelled;
        else
            refuse("wait", "is not a plain file name (or one the ANSI code page cannot spell)",
                   "the default Quenbrook.exe stands");
    }
    if (values.mutex) {
        if (!tooLong(values.mutex) && IsMutexName(*values.mutex))
            run.mutex = *values.mutex;
        else
            refuse("mutex", "is not a name the updater takes (empty, a backslash or a control "
                            "character)",
                   "the default MyApplicationMutex2 stands");
    }
    // An empty value counts as missing and adds no refusal. The comparison is exact, so Pass is
    // refused.
    if (values.args && !values.args->empty()) {
        if (*values.args == L"pass")
            run.passArguments = true;
        else
            refuse("args", "is not \"pass\"", "the application gets no arguments");
    }
    if (values.folder && !values.folder->empty()) {
        if (*values.folder == L"program")
            run.startInProgramFolder = true;
        else
            refuse("folder", "is not \"program\"", "the application keeps the caller's current "
                                                   "folder");
    }
    if (values.show && !values.show->empty()) {
        if (*values.show == L"normal")
            run.showNormal = true;
        else
            refuse("show", "is not \"normal\"", "the application starts with SW_HIDE");
    }
    if (values.probation && !values.probation->empty()) {
        const std::wstring& text = *values.probation;
        int seconds = 0;
        // Three digits at most keep the sum below 1000, so it cannot overflow. 120 builds up as 1,
        // 12, 120 and is taken; 121 passes here and fails the range test below.
        const bool digits = text.size() <= 3 && text.front() != L'0' &&
                            std::all_of(text.begin(), text.end(),
                                        [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        if (digits) {
            for (const wchar_t c : text)
                seconds = seconds * 10 + (c - L'0');
        }
        if (digits && seconds >= 1 && seconds <= kMostProbationSeconds)
            run.probationSeconds = seconds;
        else
            refuse("probation", "is not a number of seconds from 1 to 120",
                   "no release is watched as it starts");
    }
    return run;
}

std::wstring_view ArgumentsOfCommandLine(std::wstring_view commandLine)
{
    bool quoted = false;
    std::size_t end = 0;
    for (; end < commandLine.size(); ++end) {
        const wchar_t c = commandLine[end];
        if (c == L'"')
            quoted = !quoted;
        else if (!quoted && (c == L' ' || c == L'\t'))
            break;
    }
    // When nothing follows, end equals the size, which substr accepts and answers with an empty
    // view. The view points into the caller's text.
    return commandLine.substr(end);
}

std::wstring ApplicationCommandLine(std::wstring_view path, std::wstring_view arguments)
{
    std::wstring line;
    line.reserve(path.size() + arguments.size() + 3);
    line += L'"';
    line += path;
    line += L'"';
    // Arguments cut from a command line bring their own blank or tab; one is added only for text
    // without it.
    if (!arguments.empty() && arguments.front() != L' ' && arguments.front() != L'\t')
        line += L' ';
    line += arguments;
    return line;
}

RunSettings ReadRunSettings(const std::wstring& programFolder)
{
    // A bare file name would be looked for in the Windows folder.
    if (programFolder.empty())
        return RunSettings();
    const std::wstring path = programFolder + L"client.ini";
    const auto read = [&path](const wchar_t* key) {
        return platform::ReadProfileTextWide(L"run", key, path);
    };
    RunValues values;
    values.app = read(L"app");
    values.wait = read(L"wait");
    values.mutex = read(L"mutex");
    values.args = read(L"args");
    values.folder = read(L"folder");
    values.show = read(L"show");
    values.probation = read(L"probation");
    return ParseRunSettings(values, &platform::ExactAnsiSpelling);
}
