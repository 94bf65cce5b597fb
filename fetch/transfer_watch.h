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
    // The most time the transfer may spend stalled or below the rate floor (SlowMilliseconds),
    // 0 for no bound: what is left of the run's time for downloads that fail slowly.
    uint64_t maxSlowMilliseconds = 0;
    // The least free room its volume must keep while it runs, 0 for no bound.
    uint64_t minFreeBytes = 0;
};

inline constexpr uint64_t kRateFloorBytesPerSecond = 4096;
// server.ini: its largest size, and the time in which it must arrive whole.
inline constexpr uint64_t kMaxSettingsBytes = 1024 * 1024;
inline constexpr uint64_t kSettingsMilliseconds = 60000;
inline constexpr uint64_t kRateWindowMilliseconds = 60000;
// What the volume keeps free: a download that would leave less is not started, and one that
// leaves less is ended and deleted; the extraction keeps the same margin. Room for the
// settings, the log and the folders' own records.
inline constexpr uint64_t kRoomMarginBytes = uint64_t{8} << 20;
// A download is ended once the free room falls below the margin and this much more: what a
// fast line can deliver between two looks at the volume, so that the margin itself is kept.
inline constexpr uint64_t kRoomSlackBytes = uint64_t{4} << 20;

enum class TransferVerdict {
    KeepGoing,
    TooLarge,   // the file passed its largest size
    TooLong,    // the transfer took longer than it may
    TooSlow,    // it received less than the rate floor over the window
    OutOfTime,  // it was slow for longer than what is left of the run's time for slow ones
    NoRoom,     // the volume's free room fell below the least it must keep
};

class CTransferWatch {
public:
    // `startBytes`: what the file holds when the transfer starts (a download that continues
    // one cut earlier), which is not counted as received.
    explicit CTransferWatch(const TransferLimits& limits, uint64_t startBytes = 0)
        : m_limits(limits), m_startBytes(startBytes), m_keptUp(0, startBytes)
    {
    }

    // The verdict on the transfer after `elapsedMs` since its start, with `bytes` written and
    // `freeBytes` free on the volume; samples come in order of time. Once a verdict is not
    // KeepGoing, the transfer must end.
    TransferVerdict Check(uint64_t elapsedMs, uint64_t bytes, uint64_t freeBytes = UINT64_MAX);

    // The time, up to `elapsedMs`, that the transfer has been stalled or below the rate floor:
    // since the last sample at which everything it had received since the one before kept up
    // with the floor. A transfer that never kept up has been slow all along, whether or not it
    // received a few bytes.
    uint64_t SlowMilliseconds(uint64_t elapsedMs) const;

private:
    // TooSlow when the transfer received less than the floor over the last window.
    TransferVerdict RateFloorVerdict(uint64_t elapsedMs, uint64_t bytes);

    TransferLimits m_limits;
    uint64_t m_startBytes;
    // The last sample (time, bytes) at which the transfer kept up with the floor.
    std::pair<uint64_t, uint64_t> m_keptUp;
    // (time, bytes) samples from the last one at or before the window's start on.
    std::deque<std::pair<uint64_t, uint64_t>> m_samples;
};

// Limits of server.ini: kMaxSettingsBytes, whole within `maxMilliseconds` (what is left of
// the check's time; never more than kSettingsMilliseconds).
TransferLimits SettingsTransferLimits(uint64_t maxMilliseconds = kSettingsMilliseconds);

// Limits of a package: `maxBytes` (the signed length, or 0), the rate floor, at most
// `maxSlowMilliseconds` of being slow (0 for no bound), and the room kept on the volume; a
// stall is the download tool's to end.
TransferLimits PackageTransferLimits(uint64_t maxBytes, uint64_t maxSlowMilliseconds = 0);
