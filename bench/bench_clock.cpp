/*
 * Reads the Windows performance counter for durations and the system time as 100 ns ticks. The
 * counter's frequency and the address of the precise time function are looked up once, at the
 * first call that needs them.
 */
#include "bench/bench_clock.h"

double CounterMilliseconds()
{
    static const double ticksPerMillisecond = [] {
        LARGE_INTEGER frequency{};
        ::QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerMillisecond;
}

int64_t FileTimeTicks(const FILETIME& time)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int64_t SystemTimeTicks()
{
    // GetSystemTimePreciseAsFileTime exists from Windows 8 on; the build targets 7.
    using PreciseTime = void(WINAPI*)(FILETIME*);
    static const PreciseTime precise = reinterpret_cast<PreciseTime>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime"));
    FILETIME now{};
    if (precise != nullptr)
        precise(&now);
    else
        ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}
