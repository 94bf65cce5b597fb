#pragma once
// How a running updater asks a new one to prove that it starts on this machine, and how only a
// working updater answers: every updater carries these, so that publish.sh also knows one by
// them. Free of the system.
#include <cstdint>
#include <string_view>

// The tail of the command line (after the program's own name) with which a running updater
// asks a new one to prove that it starts on this machine, and the exit code with which only a
// working updater answers. A new updater that gives any other (a DLL the loader cannot find:
// 0xC0000135, a crash, no answer) never takes over.
inline constexpr std::wstring_view kSelfCheckArgument = L" --updater-self-check";
inline constexpr std::string_view kSelfCheckArgumentText = "--updater-self-check";
inline constexpr uint32_t kSelfCheckPassed = 0x55504F4B;
// How long a new updater has for its answer.
inline constexpr uint32_t kSelfCheckMilliseconds = 10000;
