#pragma once
// Clocks for the bench programs.
#include <windows.h>

#include <cstdint>

// Milliseconds on the performance counter, from an arbitrary origin.
double CounterMilliseconds();

// The system time as a FILETIME count (100 ns since 1601), as precise as the system gives it:
// the same clock as the process times that GetProcessTimes reports.
int64_t SystemTimeTicks();

// A FILETIME as a count of 100 ns.
int64_t FileTimeTicks(const FILETIME& time);
