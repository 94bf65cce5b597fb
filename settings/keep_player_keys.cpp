#include "settings/keep_player_keys.h"

#include "platform/profile.h"
#include "settings/player_keys.h"

#include <optional>

namespace {

// `value` as a profile line must hold it to read as `value` again: in double quotes where the
// reads would otherwise take off its blanks or a pair of quotes around it.
std::string AsWritten(const std::string& value)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; };
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (value.empty() || (!quoted && !blank(value.front()) && !blank(value.back())))
        return value;
    return "\"" + value + "\"";
}

}  // namespace

bool KeepPlayerKeys(const std::string& installed, const std::string& packaged,
                    std::vector<std::string>& changed)
{
    for (const PlayerKey& key : kPlayerKeys) {
        const auto read = [&key](const std::string& path) {
            return platform::ReadProfileTextIfPresent(key.section, key.name, path.c_str());
        };
        const std::optional<std::string> mine = read(installed);
        std::optional<std::string> theirs = read(packaged);
        if (theirs == mine)
            continue;
        changed.push_back(std::string("[") + key.section + "] " + key.name);
        if (mine) {
            platform::WriteProfileText(key.section, key.name, AsWritten(*mine).c_str(),
                                       packaged.c_str());
            theirs = read(packaged);
        }
        // A deletion takes the first line of the key; a later one of the same name then shows.
        for (int line = 0; !mine && theirs && line < 8; ++line) {
            platform::WriteProfileText(key.section, key.name, nullptr, packaged.c_str());
            theirs = read(packaged);
        }
        if (theirs != mine)
            return false;
    }
    return true;
}
