#pragma once
// Control of the test build's seam: the faults that cannot be made for real, and a record of
// the message boxes the code under test asked for (none is shown in tests).
#include <windows.h>

#include <string>
#include <vector>

namespace fault {

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string title;
    UINT type;
};

// Back to no fault and an empty record.
void Reset();

void FailFrameworkInit(bool fail);
void FailWaits(bool fail);
// Exit-code reads after the first `reads` ones fail; a negative count means none fails.
void FailExitCodeReadsAfter(int reads);

std::vector<MessageBoxCall> MessageBoxes();

// A program built with this seam (updater_seam.exe) takes its faults from the environment:
// UPDATER_FAULT = "framework", "wait" or "exitcode" (reads after the first fail), and
// UPDATER_FAULT_LOG = a file to which each message box is appended as "title|text|type".

}  // namespace fault
