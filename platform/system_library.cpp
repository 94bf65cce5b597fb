#include "platform/system_library.h"

namespace platform {

bool RestrictLibrarySearch()
{
    // Looked up rather than imported: a Windows 7 without KB2533623 lacks it, and an import
    // would keep the updater from starting there at all.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return false;
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        ::GetProcAddress(kernel, "SetDefaultDllDirectories"));
    return setDefaultDllDirectories != nullptr &&
           setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

CUniqueLibrary LoadSystemLibrary(const wchar_t* name)
{
    return CUniqueLibrary(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace platform
