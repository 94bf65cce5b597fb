/*
 * Keeps the list of failed versions as a small text file, read afresh for each question and
 * rewritten whole for each addition. Lookup and recording share one reader, which turns a missing,
 * oversized or malformed file into an empty list. Parsing is all or nothing: one bad line discards
 * every version.
 */
#include "probation/failed_releases.h"

#include "platform/file_io.h"
#include "release/release_text.h"

#include <algorithm>

namespace {

// The file is a few lines; one past this is none of the updater's.
constexpr uint64_t kMaxBytes = 64 * 1024;

std::vector<int> ReadFailed(const CProgramFolder& folder)
{
    // The extra byte tells a file at the limit from a longer one: 65536 bytes are parsed, 65537
    // give an empty list.
    const std::optional<std::string> bytes =
        platform::ReadFileTail(folder.Path(OwnName::Failed), kMaxBytes + 1);
    if (!bytes || bytes->size() > kMaxBytes)
        return {};
    return ParseFailedReleases(*bytes).value_or(std::vector<int>());
}

}  // namespace

std::optional<std::vector<int>> ParseFailedReleases(std::string_view bytes)
{
    std::vector<int> versions;
    bool first = true;
    while (!bytes.empty()) {
        const std::string_view::size_type end = bytes.find('\n');
        // Every line needs its newline, the last one too, so a text cut off in mid-line is refused
        // rather than read as a shorter version number.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (first) {
            if (line != kFailedReleasesFirstLine)
                return std::nullopt;
            first = false;
            continue;
        }
        const std::optional<int32_t> version = ParseReleaseVersion(line);
        if (!version)
            return std::nullopt;
        versions.push_back(*version);
    }
    // Still set only when `bytes` was empty; the first line alone is a valid, empty list.
    if (first)
        return std::nullopt;
    return versions;
}

std::string FailedReleasesText(const std::vector<int>& versions)
{
    std::string text(kFailedReleasesFirstLine);
    text += '\n';
    for (const int version : versions)
        text += std::to_string(version) + '\n';
    return text;
}

bool HasFailedHere(const CProgramFolder& folder, int version)
{
    const std::vector<int> failed = ReadFailed(folder);
    return std::find(failed.begin(), failed.end(), version) != failed.end();
}

bool RecordFailedRelease(const CProgramFolder& folder, int version)
{
    std::vector<int> failed = ReadFailed(folder);
    if (std::find(failed.begin(), failed.end(), version) != failed.end())
        return true;
    failed.push_back(version);
    return platform::ReplaceWholeFile(folder.Path(OwnName::Failed),
                                      FailedReleasesText(failed));
}
