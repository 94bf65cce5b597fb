#pragma once
// The bounds of one download, judged by the updater itself from the size of what the download
// tool has written so far: the tool's own limits cannot be relied on (it enforces a maximum
// size only when the answer names its length, and a trickle of a few bytes a second never
// trips its stall limit). Free of the system.
#include <cstdint>
#include <deque>
#include <utility>

struct TransferLimits {
    // The most bytes the file may reach; 0 for no bound.
    uint64_t maxBytes = 0;
    // The most time the whole transfer may take; 0 for no bound.
    uint64_t maxMilliseconds = 0;
    // Whether a transfer that receives less than kRateFloorBytesPerSecond, averaged over each
    // window of kRateWindowMilliseconds, is given up.
    bool rateFloor = false;
};

inline constexpr uint64_t kRateFloorBytesPerSecond = 4096;
// server.ini: its largest size, and the time in which it must arrive whole.
inline constexpr uint64_t kMaxSettingsBytes = 1024 * 1024;
inline constexpr uint64_t kSettingsMilliseconds = 60000;
inline constexpr uint64_t kRateWindowMilliseconds = 60000;

enum class TransferVerdict { KeepGoing, TooLarge, TooLong, TooSlow };

class CTransferWatch {
public:
    // `startBytes`: what the file holds when the transfer starts (a download that continues
    // one cut earlier), which is not counted as received.
    explicit CTransferWatch(const TransferLimits& limits, uint64_t startBytes = 0)
        : m_limits(limits), m_startBytes(startBytes)
    {
    }

    // The verdict on the transfer after `elapsedMs` since its start, with `bytes` written;
    // samples come in order of time. Once a verdict is not KeepGoing, the transfer must end.
    TransferVerdict Check(uint64_t elapsedMs, uint64_t bytes);

private:
    TransferLimits m_limits;
    uint64_t m_startBytes;
    // (time, bytes) samples from the last one at or before the window's start on.
    std::deque<std::pair<uint64_t, uint64_t>> m_samples;
};

// Limits of server.ini: kMaxSettingsBytes, whole within kSettingsMilliseconds.
TransferLimits SettingsTransferLimits();

// Limits of a package: `maxBytes` (the signed length, or 0) and the rate floor; a stall is
// the download tool's to end.
TransferLimits PackageTransferLimits(uint64_t maxBytes);
