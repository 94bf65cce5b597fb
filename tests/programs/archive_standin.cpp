// Put in a program folder as 7za.exe, with the real 7za.exe beside it as 7za-real.exe: takes
// the command lines the updater gives 7za.exe (l -slt "<package>", x -o"<folder>\Temp" -y
// "<package>"), first tries to open the package (the last argument) for writing and to append
// to it, then runs the real tool with its own arguments and ends with its exit code. What
// became of the write goes to archive_standin.txt beside it, one line a run: "write refused
// (error N)" or "write done".
#include "standin.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void Report(const std::wstring& folder, const std::string& line)
{
    HANDLE file = ::CreateFileW((folder + L"archive_standin.txt").c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\r\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Opens `package` for writing, sharing everything, and appends a few bytes.
std::string TryToWrite(const std::wstring& package)
{
    HANDLE file = ::CreateFileW(package.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "write refused (error " + std::to_string(::GetLastError()) + ")";
    static const char kBytes[] = "appended by the stand-in";
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, kBytes, sizeof(kBytes) - 1, &written, nullptr);
    ::CloseHandle(file);
    return wrote && written == sizeof(kBytes) - 1 ? "write done" : "write failed after the open";
}

}  // namespace

int main()
{
    const std::wstring folder = FolderOfThisProgram();
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        Report(folder, "no package named");
        return 100;
    }
    Report(folder, TryToWrite(arguments[count - 1]));
    ::LocalFree(arguments);

    const std::optional<DWORD> code = RunRealTool(folder + L"7za-real.exe", Arguments());
    if (!code) {
        Report(folder, "7za-real.exe not started");
        return 101;
    }
    return static_cast<int>(*code);
}
