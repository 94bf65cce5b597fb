#pragma once
// DLLs taken from the system folder only. Windows looks for a DLL that is not a KnownDLL in the
// program's own folder first, and a file planted there would run as the updater.
#include "platform/handles.h"

namespace platform {

// Makes the system folder the only place where this process's later library loads look
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32); false when the system cannot.
bool RestrictLibrarySearch();

// LoadLibraryExW(`name`, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); empty when it cannot be loaded.
CUniqueLibrary LoadSystemLibrary(const wchar_t* name);

// The export `name` of `library` as a `Function` pointer; null when it has none.
template <typename Function>
Function LibraryFunction(const CUniqueLibrary& library, const char* name)
{
    return reinterpret_cast<Function>(::GetProcAddress(library.get(), name));
}

}  // namespace platform
