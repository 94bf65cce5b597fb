#include "settings/run_settings.h"

#include "platform/file_name.h"

#include <algorithm>

namespace {

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsOwnName(std::wstring_view name, std::span<const std::wstring> ownNames)
{
    return std::any_of(ownNames.begin(), ownNames.end(),
                       [name](const std::wstring& own) { return SameNameNoCase(name, own); });
}

// `name` for the log, with '?' for what is not printable ASCII.
std::string NarrowAscii(std::wstring_view name)
{
    std::string text;
    for (const wchar_t c : name)
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

bool SameNameNoCase(std::wstring_view first, std::wstring_view second)
{
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(),
                      [](wchar_t a, wchar_t b) { return LowerAscii(a) == LowerAscii(b); });
}

bool IsMutexName(std::wstring_view name)
{
    // The empty test must stand by itself: none_of over an empty range is true and would accept an
    // empty name.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](wchar_t c) {
        return c == L'\\' || c < 0x20 || c == 0x7F;
    });
}

RunSettings ParseRunSettings(const RunValues& values, AnsiSpelling spell,
                             std::span<const std::wstring> ownNames)
{
    RunSettings run;
    const auto tooLong = [](const std::optional<std::wstring>& value) {
        return value->size() > kMostRunValueCharacters;
    };
    const auto refuse = [&run](const char* key, const char* why, const char* standing) {
        run.refused.push_back(std::string("settings: [run] ") + key + "= " + why + "; " +
                              standing);
    };
    if (values.app) {
        if (tooLong(values.app) || !platform::IsPlainFileName(*values.app))
            refuse("app", "is not a plain file name", "the default Tallowmere.exe stands");
        else if (IsOwnName(*values.app, ownNames))
            refuse("app", "names the updater itself", "the default Tallowmere.exe stands");
        else
            run.application = *values.app;
    }
    if (values.wait) {
        const std::optional<std::string> spelled =
            values.wait->empty() ? std::optional<std::string>("") : spell(*values.wait);
        if (tooLong(values.wait) ||
            (!values.wait->empty() && !platform::IsPlainFileName(*values.wait)) || !spelled)
            refuse("wait", "is not a plain file name (or one the ANSI code page cannot spell)",
                   "the default Quenbrook.exe stands");
        else if (IsOwnName(*values.wait, ownNames))
            refuse("wait", "names the updater itself", "the default Quenbrook.exe stands");
        else
            run.waitFor = *spelled;
    }
    // The defaults too: an updater renamed to the application's default name must not start
    // itself, nor wait for itself.
    if (IsOwnName(run.application, ownNames)) {
        run.refused.push_back("settings: [run] the application " + NarrowAscii(run.application) +
                              " is the updater itself; no application is started");
        run.application.clear();
    }
    if (!run.waitFor.empty() &&
        IsOwnName(std::wstring(run.waitFor.begin(), run.waitFor.end()), ownNames)) {
        run.refused.push_back("settings: [run] the program waited for, " + run.waitFor +
                              ", is the updater itself; the installation waits for none");
        run.waitFor.clear();
    }
    if (values.mutex) {
        if (!tooLong(values.mutex) && IsMutexName(*values.mutex))
            run.mutex = *values.mutex;
        else
            refuse("mutex", "is not a name the updater takes (empty, a backslash or a control "
                            "character)",
                   "the default MyApplicationMutex2 stands");
    }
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
