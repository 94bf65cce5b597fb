// The application that the updater starts. It appends one line per start to
// "Tallowmere.log" beside itself: how it was asked to show its window, the captions of the
// other processes' top-level windows shown at that moment, and its command line.
// Its own path is read in wide characters, so that it also logs from a folder whose name the
// ANSI code page cannot spell.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The captions of the shown top-level windows of other processes, joined by '|'.
std::string OtherShownWindows()
{
    std::string captions;
    ::EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            char caption[256] = "";
            if (process != ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
                ::GetWindowTextA(window, caption, sizeof(caption)) > 0) {
                std::string& list = *reinterpret_cast<std::string*>(found);
                list += (list.empty() ? "" : "|") + std::string(caption);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&captions));
    return captions;
}

}  // namespace

int main()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    const std::wstring log = path.substr(0, path.rfind(L'\\') + 1) + L"Tallowmere.log";

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoA(&startup);
    if (FILE* out = ::_wfopen(log.c_str(), L"ab")) {
        std::fprintf(out, "started flags=%lu show=%u windows=[%s] cmdline=%s\n",
                     static_cast<unsigned long>(startup.dwFlags),
                     static_cast<unsigned>(startup.wShowWindow), OtherShownWindows().c_str(),
                     ::GetCommandLineA());
        std::fclose(out);
    }
    return 0;
}
