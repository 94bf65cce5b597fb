// bench_wait QUENBROOK SLEEP_MS: starts QUENBROOK (the test program built as Quenbrook.exe)
// with "sleep SLEEP_MS", finds it with FindProcessId and waits for it with WaitForProcessExit,
// as the installation does. Prints "latency_ms <x> waited_ms <y>": how long after the child's
// end the wait returned (the end as GetProcessTimes reports it, on the same clock), and how
// long the wait took in all.
#include "bench/bench_clock.h"
#include "process/process_wait.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_wait QUENBROOK SLEEP_MS\n", stderr);
        return 2;
    }
    std::string commandLine = std::string("\"") + argv[1] + "\" sleep " + argv[2];
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!::CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &child)) {
        std::fprintf(stderr, "cannot start %s (%lu)\n", argv[1], ::GetLastError());
        return 3;
    }
    ::CloseHandle(child.hThread);

    const double begin = CounterMilliseconds();
    const uint32_t found = FindProcessId("Quenbrook.exe");
    const bool ended = WaitForProcessExit(found);
    const int64_t returned = SystemTimeTicks();
    const double waited = CounterMilliseconds() - begin;

    int status = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (found != child.dwProcessId) {
        std::fprintf(stderr, "found process %u, started %lu\n", found, child.dwProcessId);
        status = 4;
    } else if (!ended || ::WaitForSingleObject(child.hProcess, 0) != WAIT_OBJECT_0) {
        std::fputs("the wait returned before the child ended\n", stderr);
        status = 5;
    } else if (!::GetProcessTimes(child.hProcess, &created, &exited, &kernel, &user)) {
        std::fprintf(stderr, "GetProcessTimes failed (%lu)\n", ::GetLastError());
        status = 6;
    } else {
        const double latency = static_cast<double>(returned - FileTimeTicks(exited)) / 10000.0;
        std::printf("latency_ms %.3f waited_ms %.3f\n", latency, waited);
    }
    ::CloseHandle(child.hProcess);
    return status;
}
