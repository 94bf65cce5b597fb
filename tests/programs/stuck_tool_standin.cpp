// Put in a program folder as curl.exe, with the real curl.exe beside it as curl-real.exe: runs
// the real tool with the arguments it was given, except for a command line that holds the text
// of stuck_tool_standin.txt beside it (when there is one): that one it holds for 60 s without a
// byte of output, as a tool stuck past its own time limit would, and then ends with exit code 0.
#include <windows.h>

#include <string>

namespace {

std::wstring FolderOfThisProgram()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// The text that marks the command line to be held, in ASCII; empty when there is none.
std::wstring StuckOn(const std::wstring& folder)
{
    std::wstring text;
    HANDLE file = ::CreateFileW((folder + L"stuck_tool_standin.txt").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char bytes[256];
    DWORD read = 0;
    if (::ReadFile(file, bytes, sizeof(bytes), &read, nullptr))
        text.assign(bytes, bytes + read);
    ::CloseHandle(file);
    return text;
}

// The own command line after the program's name, as it was given.
std::wstring Arguments()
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

}  // namespace

int main()
{
    const std::wstring folder = FolderOfThisProgram();
    const std::wstring stuckOn = StuckOn(folder);
    const std::wstring arguments = Arguments();
    if (!stuckOn.empty() && arguments.find(stuckOn) != std::wstring::npos) {
        ::Sleep(60000);
        return 0;
    }
    std::wstring line = L"\"" + folder + L"curl-real.exe\"" + arguments;
    // The real tool reads and writes where this one was told to (a configuration on standard
    // input, the answer on standard output).
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &info))
        return 101;
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 102;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
