#pragma once
// The running module, the single-instance mutex and the ANSI code page's character test.
#include "platform/handles.h"

#include <optional>
#include <string>

namespace platform {

// The running executable's full path as GetModuleFileNameA gives it into a 260-byte buffer;
// empty when the call fails.
std::string ModuleFileName();

// The running executable's full path in wide characters, of any length; empty when the call
// fails.
std::wstring ModuleFileNameWide();

// `text` in the ANSI code page, when every character of it has an exact spelling there (no
// best-fit stand-in, no '?'); nothing when one has none.
std::optional<std::string> ExactAnsiSpelling(const std::wstring& text);

// The short (8.3) form of the existing path `path`, which may be the path itself; empty when
// it cannot be found (no such path).
std::wstring ShortPathOf(const std::wstring& path);

// Whether `byte` is the lead byte of a double-byte character in the C run time's multibyte
// code page (the process's ANSI code page).
bool IsLeadByte(unsigned char byte);

// Creates the named mutex, owned by the caller when it is made. `alreadyExisted` tells
// whether the name was taken, read from the last error right after the creation; it is also
// set when no mutex could be had (the name held by an object of another kind, or refused).
CUniqueHandle CreateOwnedMutex(const std::wstring& name, bool& alreadyExisted);

// Writes `text` to standard output as these bytes, with no line-end translation, and flushes.
void WriteStandardOutput(const char* text);

// The machine's identity that Windows keeps in the registry (MachineGuid of
// HKLM\SOFTWARE\Microsoft\Cryptography; the updater is a 64-bit program and reads the 64-bit
// view), in the ANSI code page; nothing when it
// cannot be read. It stays on the machine: the updater only derives numbers from it.
std::optional<std::string> MachineIdentity();

// The instance handle of the program's own module and its command line.
HINSTANCE ModuleInstance();
LPSTR CommandLine();

// The program's own command line in wide characters, as it was given (every character of it,
// where the ANSI one has a stand-in for those that the code page cannot spell).
std::wstring CommandLineWide();

// `text` in the ANSI code page, with '?' for each character that it cannot spell: for the log.
std::string AnsiForLog(const std::wstring& text);

}  // namespace platform
