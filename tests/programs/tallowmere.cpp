// The application that the updater starts, built as Tallowmere.exe (and copied under other
// names). It appends one line per start to "<its own name without .exe>.log" beside itself:
// how it was asked to show its window, its current folder and its command line, these two in
// UTF-8 so that every character shows. Its own path is read in wide characters, so that it also
// logs from a folder whose name the ANSI code page cannot spell. Then it behaves as
// "<stem>.behaviour" beside it says, when there is one: "exit N" ends with exit code N (decimal,
// or hexadecimal after 0x), "crash" writes through a null pointer (an access violation), "run
// N" runs N milliseconds and ends with 0, "run N exit M" (or "run N M") ends with M after them
// and "run N crash" crashes after them, "start NAME" starts the program NAME of its own folder
// (a launcher) and ends with 0, "breakaway NAME" starts it outside the job it runs in
// (CREATE_BREAKAWAY_FROM_JOB) and ends with 0; either ends with 2 when the start fails; without
// one it ends at once with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                          size, nullptr, nullptr);
    return utf8;
}

}  // namespace

int main()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    std::wstring stem = path.substr(path.rfind(L'\\') + 1);
    stem = stem.substr(0, stem.rfind(L'.'));
    const std::wstring log = path.substr(0, path.rfind(L'\\') + 1) + stem + L".log";

    std::wstring folder(32768, L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    if (FILE* out = ::_wfopen(log.c_str(), L"ab")) {
        std::fprintf(out, "started flags=%lu show=%u folder=%s cmdline=%s\n",
                     static_cast<unsigned long>(startup.dwFlags),
                     static_cast<unsigned>(startup.wShowWindow), Utf8(folder).c_str(),
                     Utf8(::GetCommandLineW()).c_str());
        std::fclose(out);
    }

    const std::wstring behaviour = path.substr(0, path.rfind(L'\\') + 1) + stem + L".behaviour";
    char line[64] = "";
    if (FILE* in = ::_wfopen(behaviour.c_str(), L"rb")) {
        line[std::fread(line, 1, sizeof(line) - 1, in)] = '\0';
        std::fclose(in);
    }
    const std::string what = line;
    if (what.rfind("exit ", 0) == 0)
        return static_cast<int>(std::strtoul(what.c_str() + 5, nullptr, 0));
    if (what.rfind("crash", 0) == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    const bool breakaway = what.rfind("breakaway ", 0) == 0;
    if (what.rfind("start ", 0) == 0 || breakaway) {
        std::string name = what.substr(what.find(' ') + 1);
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        const std::wstring program =
            path.substr(0, path.rfind(L'\\') + 1) + std::wstring(name.begin(), name.end());
        STARTUPINFOW start{};
        start.cb = sizeof(start);
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE,
                              breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0, nullptr, nullptr, &start,
                              &info))
            return 2;
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return 0;
    }
    if (what.rfind("run ", 0) == 0) {
        char* rest = nullptr;
        ::Sleep(std::strtoul(what.c_str() + 4, &rest, 10));
        while (*rest == ' ')
            ++rest;
        if (std::string(rest).rfind("exit ", 0) == 0)
            rest += 5;
        if (std::string(rest).rfind("crash", 0) == 0) {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
        return static_cast<int>(std::strtoul(rest, nullptr, 0));
    }
    return 0;
}
