#pragma once
// The running module, the single-instance mutex and the ANSI code page's character test.
#include "platform/handles.h"

#include <string>

namespace platform {

// The running executable's full path as GetModuleFileNameA gives it into a 260-byte buffer;
// empty when the call fails.
std::string ModuleFileName();

// Whether `byte` is the lead byte of a double-byte character in the C run time's multibyte
// code page (the process's ANSI code page).
bool IsLeadByte(unsigned char byte);

// Creates the named mutex, owned by the caller when it is made. `alreadyExisted` tells
// whether the name was taken, read from the last error right after the creation.
CUniqueHandle CreateOwnedMutex(const char* name, bool& alreadyExisted);

// Writes `text` to standard output as these bytes, with no line-end translation, and flushes.
void WriteStandardOutput(const char* text);

// The instance handle of the program's own module and its command line.
HINSTANCE ModuleInstance();
LPSTR CommandLine();

}  // namespace platform
