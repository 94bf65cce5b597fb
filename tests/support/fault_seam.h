#pragma once
// Control of the test build's seam: the faults that cannot be made for real, a record of the
// message boxes the code under test asked for (none is shown in tests), and the end of the
// process at an exact operation.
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
// Folder reads (steps of an enumeration to its next entry) after the first `reads` ones fail
// with kFolderReadError, as when a network share drops in the middle of a listing; a negative
// count means none fails.
void FailFolderReadsAfter(int reads);
constexpr DWORD kFolderReadError = ERROR_UNEXP_NET_ERR;

std::vector<MessageBoxCall> MessageBoxes();

// A program built with this seam (updater_seam.exe) takes its faults from the environment:
// UPDATER_FAULT = "framework", "wait", "exitcode" (reads after the first fail),
// "waitexitcode" (reads of a process opened to wait for it, not a tool, fail after the first),
// "swap" (the move of a new updater into the running one's place fails) or "appstart<N>" (the
// first N starts of the application fail, as a start the system refuses for a moment, and
// make no process), and
// UPDATER_FAULT_LOG = a file to which each message box is appended as "title|text|type".
//
// Operations are the calls that change the disk or start a process: "mkdir <path>",
// "copy <target>", "move <from> -> <to>", "delete <path>", "rmdir <path>", "attrib <path>" (paths in UTF-8),
// "profile <path> [section] key=value", "record <the first line written to the installation's
// journal>", "flush records" (the journal's flush to the disk) and "start <command line or
// program>", numbered from 1
// in the order the process makes them.
// UPDATER_OP_LOG = a file to which each operation is appended as one such line, before it is
// made. UPDATER_KILL_AT = N ends the process with TerminateProcess and exit code
// `kKilledExitCode` right before operation N, or, when N is a process start, right after the
// start (for a process created suspended, right after it is let go), so that the started
// program is running when its parent dies, as it would be when a user ends the updater during
// a download or an extraction.
// UPDATER_HOLD_AT = N:MS holds the process for MS milliseconds right before operation N, so
// that a test can act while a run stands at an exact step (a second start, say).
constexpr UINT kKilledExitCode = 9;

}  // namespace fault
