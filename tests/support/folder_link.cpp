/*
 * Makes a folder link in one of two ways and removes it the same way. The constructor first tries
 * a junction, then a symbolic link through the Linux shell, and at last asks the system whether a
 * folder link is really there, which alone decides m_bMade. m_how gathers the reasons as each step
 * fails, and m_bUnix tells the destructor which kind it has to remove.
 */
#include "tests/support/folder_link.h"

#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/host_shell.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace {

// The mount-point form of the system's REPARSE_DATA_BUFFER (ntifs.h): substitute name, then
// print name, each ended by a NUL, in one path buffer.
struct MountPointHeader {
    // All sizes are in bytes. dataLength counts what follows `reserved`, the offsets count from
    // the start of the path buffer behind this header, and the name lengths leave out the NULs.
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

}  // namespace

CFolderLink::CFolderLink(const std::string& link, const std::string& target) : m_link(link)
{
    // On failure MakeJunction has removed its folder again, where it made one, and put the reason
    // in m_how, to which the lines below add.
    if (MakeJunction(target)) {
        m_how = "junction";
    } else {
        const std::string unixLink = UnixPath(link);
        const std::string unixTarget = UnixPath(target);
        if (unixLink.empty() || unixTarget.empty()) {
            m_how += "; not running under Wine, no other way";
            return;
        }
        const int status = RunHostShell("ln -s '" + unixTarget + "' '" + unixLink + "'");
        m_bUnix = status == 0;
        m_how = m_bUnix ? "Linux symbolic link" : m_how + "; ln -s gave " + std::to_string(status);
    }
    m_bMade = IsFolderLink();
    if (!m_bMade)
        m_how += ", but the system does not show a link to a folder";
}

CFolderLink::~CFolderLink()
{
    if (::GetFileAttributesW(WidePath(m_link).c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    // The shell removes what the shell made. RemoveDirectoryW on a junction takes away the
    // junction and leaves the target's files alone.
    if (m_bUnix)
        RunHostShell("rm -f '" + UnixPath(m_link) + "'");
    else
        ::RemoveDirectoryW(WidePath(m_link).c_str());
}

bool CFolderLink::MakeJunction(const std::string& target)
{
    const std::wstring link = WidePath(m_link);
    std::wstring full = WidePath(target);
    if (full.rfind(L"\\\\?\\", 0) == 0)
        full.erase(0, 4);
    const std::wstring substitute = L"\\??\\" + full;
    // A junction is an empty folder that is given a reparse point. Making the folder fails if the
    // path exists, so nothing already there is turned into a link.
    if (!::CreateDirectoryW(link.c_str(), nullptr)) {
        m_how = "no folder for the junction, error " + std::to_string(::GetLastError());
        return false;
    }
    DWORD error = 0;
    {
        // The flags allow a folder to be opened, and as itself instead of what it may point to.
        // The block closes the handle before the folder is removed on failure, and `error` keeps
        // the code from being overwritten by then.
        platform::CUniqueFileHandle folder(::CreateFileW(
            link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder) {
            error = ::GetLastError();
        } else {
            const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
            const size_t printBytes = full.size() * sizeof(wchar_t);
            // For "C:\t" the names take 16 and 8 bytes, so pathBytes is 16 + 2 + 8 + 2 = 28,
            // dataLength 8 + 28 = 36 and printOffset 18. The zero-filled buffer supplies both
            // NULs.
            const size_t pathBytes = substituteBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t);
            std::vector<char> buffer(sizeof(MountPointHeader) + pathBytes, '\0');
            MountPointHeader header{};
            header.tag = IO_REPARSE_TAG_MOUNT_POINT;
            header.dataLength = static_cast<WORD>(8 + pathBytes);
            header.substituteLength = static_cast<WORD>(substituteBytes);
            header.printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
            header.printLength = static_cast<WORD>(printBytes);
            std::memcpy(buffer.data(), &header, sizeof(header));
            char* paths = buffer.data() + sizeof(header);
            std::memcpy(paths, substitute.data(), substituteBytes);
            std::memcpy(paths + header.printOffset, full.data(), printBytes);
            DWORD returned = 0;
            if (!::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                   nullptr))
                error = ::GetLastError();
        }
    }
    // The plain folder has to go, or it would stand in the way of the symbolic link tried next.
    if (error != 0) {
        ::RemoveDirectoryW(link.c_str());
        m_how = "no junction, error " + std::to_string(error);
        return false;
    }
    return true;
}

bool CFolderLink::IsFolderLink() const
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(m_link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
