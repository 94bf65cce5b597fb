#pragma once
// What the stand-ins for the real tools share: their own folder, their own arguments, and the
// run of the real tool beside them with those arguments and their standard streams.
#include <windows.h>

#include <optional>
#include <string>

// This program's folder, with its trailing backslash.
inline std::wstring FolderOfThisProgram()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// The own command line after the program's name, as it was given.
inline std::wstring Arguments()
{
    const wchar_t* line = ::GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

// Runs `program` (a path) with `arguments` (from a blank on), reading and writing where this
// program was told to, and waits for its end: its exit code (102 when it cannot be read), or
// nothing when it could not be started.
inline std::optional<DWORD> RunRealTool(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring line = L"\"" + program + L"\"" + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &info))
        return std::nullopt;
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 102;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return code;
}
