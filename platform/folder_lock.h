#pragma once
// A lock that belongs to a folder itself, whatever a program calls its other locks: a file in it
// held open without sharing, which the system deletes when its last handle closes (the run
// ends, or is killed). While one process holds it, no other can take it; a file of the name
// that nobody holds (left by a power cut) is simply taken.
#include "platform/handles.h"

#include <string>

namespace platform {

class CFolderLock {
public:
    enum class Taken {
        Taken,        // this process holds it now
        Busy,         // another process holds it
        Unavailable,  // it cannot be made here (a folder the user cannot write)
    };

    // Takes the lock file `path`.
    Taken Take(const std::wstring& path);

private:
    CUniqueFileHandle m_hFile;
};

}  // namespace platform
