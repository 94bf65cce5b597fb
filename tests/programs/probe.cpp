// A child program for tests, built as probe.exe and as Quenbrook.exe.
//   report <file> [code]  writes its command line and start-up show settings to <file>
//   exit <code>           ends at once with <code>
//   sleep <ms> [code]     runs for <ms> milliseconds, then ends with [code] (default 0)
//   hold <file> <ms>      keeps <file> open without sharing for <ms> milliseconds
//   spawn <command line>  starts <command line> (the rest of its own) and ends at once
//   input <file>          copies its standard input, to its end, into <file>; 3 when it has none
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
    if (argc >= 3 && std::strcmp(argv[1], "input") == 0) {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        FILE* out = std::fopen(argv[2], "wb");
        if (input == nullptr || input == INVALID_HANDLE_VALUE || out == nullptr)
            return 3;
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read != 0)
            std::fwrite(buffer, 1, read, out);
        std::fclose(out);
        return 0;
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
    if (argc >= 3 && std::strcmp(argv[1], "spawn") == 0) {
        // The rest of the own command line, as it was given, after the word "spawn".
        const char* rest = std::strstr(::GetCommandLineA(), " spawn ");
        if (rest == nullptr)
            return 2;
        char line[4096] = "";
        std::strncpy(line, rest + 7, sizeof(line) - 1);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!::CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info))
            return 3;
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return 0;
    }
    return 0;
}
