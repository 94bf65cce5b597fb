// The application that the updater starts. It appends one line per start to
// "Tallowmere.log" beside itself: how it was asked to show its window, and its command line.
// Its own path is read in wide characters, so that it also logs from a folder whose name the
// ANSI code page cannot spell.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    const std::wstring log = path.substr(0, path.rfind(L'\\') + 1) + L"Tallowmere.log";

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoA(&startup);
    if (FILE* out = ::_wfopen(log.c_str(), L"ab")) {
        std::fprintf(out, "started flags=%lu show=%u cmdline=%s\n",
                     static_cast<unsigned long>(startup.dwFlags),
                     static_cast<unsigned>(startup.wShowWindow), ::GetCommandLineA());
        std::fclose(out);
    }
    return 0;
}
