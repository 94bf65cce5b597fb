// The application that the updater starts. It appends one line per start to
// "Tallowmere.log" beside itself: how it was asked to show its window, and its command line.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string log = path;
    log = log.substr(0, log.rfind('\\') + 1) + "Tallowmere.log";

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoA(&startup);
    if (FILE* out = std::fopen(log.c_str(), "ab")) {
        std::fprintf(out, "started flags=%lu show=%u cmdline=%s\n",
                     static_cast<unsigned long>(startup.dwFlags),
                     static_cast<unsigned>(startup.wShowWindow), ::GetCommandLineA());
        std::fclose(out);
    }
    return 0;
}
