/*
 * Mounts a tmpfs through the host's shell, and samples its free room on a thread that keeps the
 * minimum.
 */
#include "tests/support/small_volume.h"

#include "tests/support/files.h"
#include "tests/support/host_shell.h"

#include <windows.h>

#include <algorithm>

CSmallVolume::CSmallVolume(const std::string& folder, int megabytes)
    : m_unix(UnixPath(folder)), m_folder(folder)
{
    MakeFolders(folder);
    m_mounted = !m_unix.empty() &&
                RunHostShell("mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs '" +
                             m_unix + "'") == 0;
}

CSmallVolume::~CSmallVolume()
{
    if (m_mounted)
        RunHostShell("umount -l '" + m_unix + "'");
}

uint64_t CSmallVolume::FreeBytes() const
{
    // Stays zero when the query fails, so a failed read counts as no free room.
    ULARGE_INTEGER available{};
    ::GetDiskFreeSpaceExA((m_folder + "\\").c_str(), &available, nullptr, nullptr);
    return available.QuadPart;
}

// Members initialize in declaration order, so the thread starts after m_least and m_stop, which it
// uses at once.
CFreeRoomWatch::CFreeRoomWatch(const CSmallVolume& volume)
    : m_volume(volume), m_least(volume.FreeBytes()), m_thread([this] {
          while (!m_stop) {
              m_least = std::min<uint64_t>(m_least, m_volume.FreeBytes());
              ::Sleep(2);
          }
      })
{
}

uint64_t CFreeRoomWatch::Least()
{
    m_stop = true;
    // The destructor's repeated call finds nothing left to join.
    if (m_thread.joinable())
        m_thread.join();
    return m_least;
}
