/*
 * Runs a shell command on the Linux host from a Windows process under Wine and brings back its
 * exit status through a file. UnixPath also serves as the test for Wine: its empty result makes
 * RunHostShell give up before it starts anything.
 */
#include "tests/support/host_shell.h"

#include "platform/handles.h"
#include "tests/support/files.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {
// Together with the process ID this gives each run its own marker file, also when threads run
// commands at once.
std::atomic<int> g_runs{0};
}  // namespace

std::string UnixPath(const std::string& windowsPath)
{
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    // Only Wine's kernel32 exports this function, so on Windows the lookup gives null.
    auto toUnix = reinterpret_cast<UnixFileName>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
    if (toUnix == nullptr)
        return "";
    char* unix = toUnix(Wide(windowsPath).c_str());
    if (unix == nullptr)
        return "";
    // The text is copied before its buffer goes back to the process heap.
    std::string path = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return path;
}

int RunHostShell(const std::string& command, unsigned long timeoutMs)
{
    wchar_t temp[MAX_PATH] = L"";
    ::GetTempPathW(MAX_PATH, temp);
    const std::string folder = Utf8(temp) + "updater-tests";
    MakeFolders(folder);
    const std::string marker = folder + "\\host-shell." + std::to_string(::GetCurrentProcessId()) +
                               "." + std::to_string(g_runs++) + ".txt";
    const std::string unixMarker = UnixPath(marker);
    // The marker is deleted before the start, as one left by an earlier process with the same ID
    // would be read as this run's status.
    if (unixMarker.empty())
        return -1;
    ::DeleteFileW(WidePath(marker).c_str());

    // Wine starts Linux programs but cannot wait for them: the shell leaves its exit status in
    // the marker file, which is polled.
    std::wstring line =
        Wide("\"Z:\\bin\\sh\" -c \"" + command + "; echo $? > '" + unixMarker + "'\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // command stands in double quotes there and must hold none itself.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info))
        return -1;
    platform::CUniqueHandle process(info.hProcess);
    platform::CUniqueHandle thread(info.hThread);
    // The unsigned difference stays right when the tick count wraps to 0. After the time-out the
    // shell is not ended, only no longer waited for.
    for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < timeoutMs; ::Sleep(20)) {
        const std::string status = ReadTextFile(marker);
        // The line feed shows that the status is complete; a file that is still empty is read
        // again.
        if (status.find('\n') != std::string::npos) {
            ::DeleteFileW(WidePath(marker).c_str());
            return std::atoi(status.c_str());
        }
    }
    return -1;
}
