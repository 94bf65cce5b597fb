#include "fetch/transfer_watch.h"

#include <algorithm>

TransferVerdict CTransferWatch::Check(uint64_t elapsedMs, uint64_t bytes, uint64_t freeBytes)
{
    if (m_limits.maxBytes != 0 && bytes > m_limits.maxBytes)
        return TransferVerdict::TooLarge;
    if (m_limits.maxMilliseconds != 0 && elapsedMs >= m_limits.maxMilliseconds)
        return TransferVerdict::TooLong;
    if (m_limits.minFreeBytes != 0 && freeBytes < m_limits.minFreeBytes)
        return TransferVerdict::NoRoom;
    // Kept up with the floor since the last sample that did: received at least the floor's
    // bytes over that span.
    if (bytes >= m_keptUp.second &&
        (bytes - m_keptUp.second) * 1000 >= kRateFloorBytesPerSecond * (elapsedMs - m_keptUp.first))
        m_keptUp = {elapsedMs, bytes};
    // The rate floor first: where both end a transfer at once, its own slowness says more.
    if (RateFloorVerdict(elapsedMs, bytes) == TransferVerdict::TooSlow)
        return TransferVerdict::TooSlow;
    if (m_limits.maxSlowMilliseconds != 0 &&
        SlowMilliseconds(elapsedMs) >= m_limits.maxSlowMilliseconds)
        return TransferVerdict::OutOfTime;
    return TransferVerdict::KeepGoing;
}

TransferVerdict CTransferWatch::RateFloorVerdict(uint64_t elapsedMs, uint64_t bytes)
{
    if (!m_limits.rateFloor)
        return TransferVerdict::KeepGoing;

    // The transfer starts with nothing received.
    if (m_samples.empty())
        m_samples.emplace_back(0, m_startBytes);
    m_samples.emplace_back(elapsedMs, bytes);
    if (elapsedMs < kRateWindowMilliseconds)
        return TransferVerdict::KeepGoing;
    const uint64_t windowStart = elapsedMs - kRateWindowMilliseconds;
    while (m_samples.size() > 1 && m_samples[1].first <= windowStart)
        m_samples.pop_front();
    // A file that shrank (the tool started it over) counts as nothing received.
    const uint64_t received = bytes > m_samples.front().second ? bytes - m_samples.front().second : 0;
    const uint64_t span = elapsedMs - m_samples.front().first;
    // Averaged over at least the window: below the floor's bytes over that span is too slow.
    return received * 1000 < kRateFloorBytesPerSecond * span ? TransferVerdict::TooSlow
                                                             : TransferVerdict::KeepGoing;
}

uint64_t CTransferWatch::SlowMilliseconds(uint64_t elapsedMs) const
{
    return elapsedMs > m_keptUp.first ? elapsedMs - m_keptUp.first : 0;
}

TransferLimits SettingsTransferLimits(uint64_t maxMilliseconds)
{
    return TransferLimits{kMaxSettingsBytes, std::min(maxMilliseconds, kSettingsMilliseconds),
                          false, 0, 0};
}

TransferLimits PackageTransferLimits(uint64_t maxBytes, uint64_t maxSlowMilliseconds)
{
    return TransferLimits{maxBytes, 0, true, maxSlowMilliseconds,
                          kRoomMarginBytes + kRoomSlackBytes};
}
