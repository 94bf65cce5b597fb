#pragma once
// A small file system of its own for a test: a tmpfs mounted on a folder of the test, so that
// the updater meets a volume that fills up.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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

// The least free room `volume` had while it was watched: a thread reads it every few
// milliseconds from construction until Least() (or destruction).
class CFreeRoomWatch {
public:
    explicit CFreeRoomWatch(const CSmallVolume& volume);
    ~CFreeRoomWatch() { Least(); }
    CFreeRoomWatch(const CFreeRoomWatch&) = delete;
    CFreeRoomWatch& operator=(const CFreeRoomWatch&) = delete;

    // Ends the watch; the least free room seen.
    uint64_t Least();

private:
    const CSmallVolume& m_volume;
    std::atomic<uint64_t> m_least;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
