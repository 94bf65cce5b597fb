#include "platform/module.h"

#include <fcntl.h>
#include <io.h>
#include <mbctype.h>

#include <cstdio>

namespace platform {

std::string ModuleFileName()
{
    char buffer[MAX_PATH] = "";
    DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // On truncation the buffer is still terminated on current systems; the length bounds it.
    if (length >= MAX_PATH)
        length = MAX_PATH - 1;
    buffer[length] = '\0';
    return std::string(buffer, length);
}

bool IsLeadByte(unsigned char byte)
{
    return _ismbblead(byte) != 0;
}

CUniqueHandle CreateOwnedMutex(const char* name, bool& alreadyExisted)
{
    HANDLE mutex = ::CreateMutexA(nullptr, TRUE, name);
    alreadyExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return CUniqueHandle(mutex);
}

void WriteStandardOutput(const char* text)
{
    // Text mode would turn the line feed into CR LF; the line is defined byte for byte.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("%s", text);
    std::fflush(stdout);
}

HINSTANCE ModuleInstance()
{
    return ::GetModuleHandleA(nullptr);
}

LPSTR CommandLine()
{
    return ::GetCommandLineA();
}

}  // namespace platform
