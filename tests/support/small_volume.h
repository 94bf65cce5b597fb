#pragma once
// A small file system of its own for a test: a tmpfs mounted on a folder of the test, so that
// the updater meets a volume that fills up.
#include <cstdint>
#include <string>

// A tmpfs of `megabytes`, mounted on `folder` (made when missing) as root through the host's
// shell, and unmounted with the object. Mounted() is false where it cannot be made (not root,
// not under Wine).
class CSmallVolume {
public:
    CSmallVolume(const std::string& folder, int megabytes);
    ~CSmallVolume();
    CSmallVolume(const CSmallVolume&) = delete;
    CSmallVolume& operator=(const CSmallVolume&) = delete;

    bool Mounted() const { return m_mounted; }

    // The bytes still free on the volume, as the system reports them to a program.
    uint64_t FreeBytes() const;

private:
    std::string m_unix;
    std::string m_folder;
    bool m_mounted = false;
};
