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

std::wstring ModuleFileNameWide()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> ExactAnsiSpelling(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    BOOL usedDefault = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           &usedDefault);
    if (size <= 0 || usedDefault)
        return std::nullopt;
    std::string spelled(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                          spelled.data(), size, nullptr, &usedDefault);
    if (usedDefault)
        return std::nullopt;
    return spelled;
}

std::wstring ShortPathOf(const std::wstring& path)
{
    const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return std::wstring();
    std::wstring shortPath(size, L'\0');
    const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath.data(), size);
    if (length == 0 || length >= size)
        return std::wstring();
    shortPath.resize(length);
    return shortPath;
}

bool IsLeadByte(unsigned char byte)
{
    return _ismbblead(byte) != 0;
}

CUniqueHandle CreateOwnedMutex(const std::wstring& name, bool& alreadyExisted)
{
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD error = ::GetLastError();
    // No mutex at all (the name taken by an object of another kind, or one this user may not
    // open) is no guard: the run stops as when another copy holds it.
    alreadyExisted = mutex == nullptr || error == ERROR_ALREADY_EXISTS;
    return CUniqueHandle(mutex);
}

void WriteStandardOutput(const char* text)
{
    // Text mode would turn the line feed into CR LF; the line is defined byte for byte.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    // The C run time's output, as printf writes it; the line holds no format directive.
    std::fputs(text, stdout);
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

std::wstring CommandLineWide()
{
    return ::GetCommandLineW();
}

std::string AnsiForLog(const std::wstring& text)
{
    if (const std::optional<std::string> spelled = ExactAnsiSpelling(text))
        return *spelled;
    std::string marked;
    for (wchar_t c : text)
        marked += ExactAnsiSpelling(std::wstring(1, c)).value_or("?");
    return marked;
}

std::optional<std::string> MachineIdentity()
{
    wchar_t value[128] = L"";
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return ExactAnsiSpelling(value);
}

}  // namespace platform
