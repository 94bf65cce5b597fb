#pragma once
// The [run] section of client.ini: which program of the program folder the updater starts and
// how, which program the installation waits for, and the name that keeps two updaters of one
// program folder from running at once. Every key is optional and, missing, keeps the behaviour
// of an updater without the section. A value that cannot be used is not used: its default
// stands, and the log names the key. Free of the system (publish.sh's check of a release's
// client.ini is built from it natively); settings/client_settings.h reads the file.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const wchar_t* kDefaultApplication = L"Tallowmere.exe";
inline constexpr const char* kDefaultWaitFor = "Quenbrook.exe";
inline constexpr const wchar_t* kDefaultMutex = L"MyApplicationMutex2";

struct RunSettings {
    // app=: the application's file name in the program folder.
    std::wstring application = kDefaultApplication;
    // wait=: the image name, in the ANSI code page, whose processes the installation waits for;
    // empty: none.
    std::string waitFor = kDefaultWaitFor;
    // mutex=: the single-instance name.
    std::wstring mutex = kDefaultMutex;
    // args=pass: the updater's own arguments are passed on to the application as they came.
    bool passArguments = false;
    // folder=program: the application's current folder is the program folder.
    bool startInProgramFolder = false;
    // show=normal: the application's show command is SW_SHOWNORMAL instead of SW_HIDE.
    bool showNormal = false;
    // probation=S: after an installation, the application is watched for S seconds (1 to
    // kMostProbationSeconds); when it ends within them with an exit code other than 0, the
    // previous release is put back. 0: no probation.
    int probationSeconds = 0;
    // A line for the log for each key whose value is not used.
    std::vector<std::string> refused;
};

// The keys of [run] as read: missing, or the value (trimmed as the profile calls trim it).
struct RunValues {
    std::optional<std::wstring> app;
    std::optional<std::wstring> wait;
    std::optional<std::wstring> mutex;
    std::optional<std::wstring> args;
    std::optional<std::wstring> folder;
    std::optional<std::wstring> show;
    std::optional<std::wstring> probation;
};

// The section of client.ini that holds them.
inline constexpr const wchar_t* kRunSection = L"run";

// The keys of [run], each as `read(key)` gives it (a wide key name; missing or the value),
// whatever reads the file: the system's profile calls, or publish.sh's check.
template <class Read>
RunValues ReadRunValuesWith(Read read)
{
    RunValues values;
    values.app = read(L"app");
    values.wait = read(L"wait");
    values.mutex = read(L"mutex");
    values.args = read(L"args");
    values.folder = read(L"folder");
    values.show = read(L"show");
    values.probation = read(L"probation");
    return values;
}

// `text` in the ANSI code page, when every character of it has an exact spelling there.
using AnsiSpelling = std::optional<std::string> (*)(const std::wstring& text);

inline constexpr int kMostProbationSeconds = 120;

// The most characters of a value that are read; a longer one is cut there and refused.
inline constexpr std::size_t kMostRunValueCharacters = 254;

// The settings that `values` make, strictly read: app= and wait= must be plain file names
// (platform::IsPlainFileName; wait= may be empty, for none, and must be spelled by `spell`)
// that are none of `ownNames` (the updater's own file names, ASCII letters in any case: an
// application that is the updater starts the next run, and a wait for the updater waits for
// itself), mutex= a name IsMutexName takes, args=, folder= and show= exactly "pass",
// "program" and "normal", and probation= a decimal number of seconds from 1 to
// kMostProbationSeconds, without a sign or leading zero (each empty: as missing).
RunSettings ParseRunSettings(const RunValues& values, AnsiSpelling spell,
                             std::span<const std::wstring> ownNames = {});

// Whether two file names are the same once ASCII letters are folded to one case.
bool SameNameNoCase(std::wstring_view first, std::wstring_view second);

// Whether the system makes a mutex of the name `name` in the session's namespace: not empty,
// no backslash (which names another namespace, or none, and would leave every run without a
// mutex, stopped as if another copy ran) and no control character.
bool IsMutexName(std::wstring_view name);

// What follows the program's own token in the raw command line `commandLine`, as it is:
// the token ends at the first blank or tab outside double quotes (as the C run time reads
// the program's name). Empty when nothing follows; else it begins with the blank or tab.
std::wstring_view ArgumentsOfCommandLine(std::wstring_view commandLine);

// The application's command line: `path` in double quotes (a path holds none), then
// `arguments` exactly as ArgumentsOfCommandLine gave them.
std::wstring ApplicationCommandLine(std::wstring_view path, std::wstring_view arguments);
