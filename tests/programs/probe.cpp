// A child program for tests, built as probe.exe and as Quenbrook.exe.
//   report <file> [code]  writes its command line and start-up show settings to <file>
//   exit <code>           ends at once with <code>
//   sleep <ms> [code]     runs for <ms> milliseconds, then ends with [code] (default 0)
//   hold <file> <ms>      keeps <file> open without sharing for <ms> milliseconds
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        ::GetStartupInfoA(&startup);
        if (FILE* out = std::fopen(argv[2], "wb")) {
            std::fprintf(out, "cmdline=%s\nflags=%lu\nshow=%u\n", ::GetCommandLineA(),
                         static_cast<unsigned long>(startup.dwFlags),
                         static_cast<unsigned>(startup.wShowWindow));
            std::fclose(out);
        }
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
        ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
        HANDLE file = ::CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 2;
        ::Sleep(static_cast<DWORD>(std::atoi(argv[3])));
        ::CloseHandle(file);
        return 0;
    }
    return 0;
}
