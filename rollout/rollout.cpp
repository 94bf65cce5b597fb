#include "rollout/rollout.h"

#include "platform/crypto.h"
#include "platform/wide_path.h"

std::optional<int> ParseRolloutPercent(std::string_view text)
{
    // Three digits at most keep the sum below within 999, so it cannot overflow before the range
    // test.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    int percent = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        percent = percent * 10 + (c - '0');
    }
    if (percent > 100)
        return std::nullopt;
    return percent;
}

int RolloutShare(const std::optional<std::string>& machineId, std::wstring_view application,
                 int version)
{
    if (!machineId || machineId->empty())
        return kUnknownMachineShare;
    // The application's name in any case is the same application.
    std::string statement = "updater.exe rollout share, format 1\n";
    statement += *machineId;
    statement += '\n';
    statement += platform::AnsiForLog(platform::NameKey(application));
    statement += '\n';
    statement += std::to_string(version);
    statement += '\n';
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(statement);
    if (!digest)
        return kUnknownMachineShare;
    uint64_t number = 0;
    for (int i = 0; i < 8; ++i)
        number = number << 8 | (*digest)[static_cast<std::size_t>(i)];
    return static_cast<int>(number % 100);
}
