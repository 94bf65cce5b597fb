// Put in a program folder as curl.exe, with the real curl.exe beside it as curl-real.exe: runs
// the real tool with the arguments it was given, except for a command line that holds the text
// of stuck_tool_standin.txt beside it (when there is one): that one it holds for 60 s without a
// byte of output, as a tool stuck past its own time limit would, and then ends with exit code 0.
#include "standin.h"

#include <windows.h>

#include <string>

namespace {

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
    const std::optional<DWORD> code = RunRealTool(folder + L"curl-real.exe", arguments);
    return code ? static_cast<int>(*code) : 101;
}
